#pragma once
// Unicode's rules where ASCII's don't reach, on ICU: character boundaries,
// case mapping and case folding. Callers take ASCII's short ways themselves
// (bridge/Graphemes.h, bridge/Utf8.h) and come here only for other text.
//
// ICU lives in the text module (app/TextModule.h), with libxml2, fontconfig
// and FreeType: the program reaches these through the module, loaded by the
// first text that needs it; programs that link the module's code call them
// directly.
#include <cstddef>
#include <string>
#include <string_view>

namespace fw::unicode {

// The length in bytes of the first `limit` extended grapheme clusters of the
// UTF-8 text `s` (at most INT32_MAX bytes); `count` is how many there were.
// Without ICU's data, every code point counts as one.
std::size_t graphemePrefix(std::string_view s, std::size_t limit, std::size_t& count);

// The same counting each code point as one: the rule when ICU can't be had.
inline std::size_t codePointPrefix(std::string_view s, std::size_t limit, std::size_t& count) {
    count = 0;
    std::size_t i = 0;
    while (i < s.size() && count < limit) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return i;
}

// Well-formed UTF-8 `s` in lower case by the full case mapping,
// locale-independent; `s` itself when ICU can't map it.
std::string lowerCase(std::string_view s);

// True when `a` and `b` are equal under Unicode's default case folding.
bool sameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace fw::unicode
