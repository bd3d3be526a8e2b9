#pragma once
#include <string_view>

namespace fw {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isUtf8(std::string_view s);

}  // namespace fw
