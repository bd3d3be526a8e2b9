#include "bridge/Utf8.h"

#include <simdjson.h>

#include <memory>

#include "bridge/UnicodeRules.h"
#include "platform/Text.h"

namespace fw {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Vectorised: checking a text of tens of megabytes costs a few milliseconds.
bool isUtf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

std::string repairUtf8(std::string&& s) {
    if (isUtf8(s)) return std::move(s);
    // Ill-formed text is validated again there and rebuilt in a new string.
    return repairUtf8(std::string_view(s));
}

std::string repairUtf8(std::string_view s) {
    if (isUtf8(s)) return std::string(s);
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    // One bad byte becomes three, so the output can outgrow this; the string then reallocates.
    out.reserve(s.size() + s.size() / 2);
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Continuation bytes wanted after the lead byte, and the range the
        // first of them must fall in (which rules out overlong forms,
        // surrogates and values past U+10FFFF).
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // Bytes matching no branch (0x80 to 0xC1, 0xF5 to 0xFF) leave `need` at 0 and are replaced
        // singly.
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        std::size_t j = i + 1;
        int got = 0;
        while (got < need && j < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[j]);
            // The byte that breaks a sequence isn't consumed, since it may start the next one: E2
            // 82 41 gives one U+FFFD, then "A".
            if (d < (got == 0 ? lo : 0x80) || d > (got == 0 ? hi : 0xBF)) break;
            ++got;
            ++j;
        }
        if (need > 0 && got == need) out.append(s.substr(i, j - i));
        else out += replacement;
        i = j;
    }
    return out;
}

std::string lowerCase(std::string_view s) {
    // ASCII text (file extensions, most names) maps by itself.
    if (isAscii(s)) return asciiLower(s);
    return unicode::lowerCase(repairUtf8(s));
}

namespace {

bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The length of the blank character that starts `s`, or 0.
std::size_t blankAtStart(std::string_view s) {
    if (s.empty()) return 0;
    // Where char is signed, 0xC2 would be negative and pass for ASCII without this cast.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (b(0) < 0x80) return isBlank(b(0)) ? 1 : 0;
    // U+00A0 is the only blank that takes two bytes.
    if (s.size() >= 2 && b(0) == 0xC2 && b(1) == 0xA0) return 2;
    if (s.size() >= 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
        char32_t c = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
        return isBlank(c) ? 3 : 0;
    }
    return 0;
}

// The length of the blank character that ends `s`, or 0.
std::size_t blankAtEnd(std::string_view s) {
    // The length must match exactly: the last three bytes of " ab" start with a blank of length 1,
    // not 3, so "b" stays.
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
