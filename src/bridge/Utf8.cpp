#include "bridge/Utf8.h"

#include <simdjson.h>

namespace fw {

// Vectorised: checking a text of tens of megabytes costs a few milliseconds.
bool isUtf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

namespace {

bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The length of the blank character that starts `s`, or 0.
std::size_t blankAtStart(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (b(0) < 0x80) return isBlank(b(0)) ? 1 : 0;
    if (s.size() >= 2 && b(0) == 0xC2 && b(1) == 0xA0) return 2;
    if (s.size() >= 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
        char32_t c = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        return isBlank(c) ? 3 : 0;
    }
    return 0;
}

// The length of the blank character that ends `s`, or 0.
std::size_t blankAtEnd(std::string_view s) {
    for (std::size_t n : {1, 2, 3})
        if (s.size() >= n && blankAtStart(s.substr(s.size() - n)) == n) return n;
    return 0;
}

}  // namespace

std::string_view trimBlanks(std::string_view s) {
    while (std::size_t n = blankAtStart(s)) s.remove_prefix(n);
    while (std::size_t n = blankAtEnd(s)) s.remove_suffix(n);
    return s;
}

}  // namespace fw
