#pragma once
#include <string>
#include <string_view>

namespace fw {

// Appends the code point `c` (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isUtf8(std::string_view s);

// `s` as well-formed UTF-8: each maximal ill-formed subpart (a byte that can
// begin no sequence, or the longest start of a sequence that breaks off) is
// replaced by one U+FFFD, the way browsers decode. Well-formed text comes back unchanged.
std::string repairUtf8(std::string_view s);
// The same, keeping the text's own memory when it is well-formed already.
std::string repairUtf8(std::string&& s);

// `s` in lower case by Unicode's full case mapping, locale-independent
// ("ÉTÉ.MOV" gives "été.mov"); ill-formed bytes are repaired first.
std::string lowerCase(std::string_view s);

// `s` without the spaces and tabs at either end: U+0009 and every space
// separator (U+0020, U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F,
// U+3000). Line breaks stay; bytes that are not UTF-8 end the trimming.
std::string_view trimBlanks(std::string_view s);

}  // namespace fw
