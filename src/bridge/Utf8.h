#pragma once
#include <string>
#include <string_view>

namespace fw {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isUtf8(std::string_view s);

// `s` as well-formed UTF-8: each maximal ill-formed subsequence becomes one
// U+FFFD (the Unicode standard's practice, which decoders of the web follow).
std::string repairUtf8(std::string_view s);

}  // namespace fw
