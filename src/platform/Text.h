#pragma once
// Small text helpers for names and sentences: comparisons that ignore ASCII
// case only (schemes, header names, file extensions), independent of the
// process's locale, and the quotation marks around names in sentences.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

inline bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

inline bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// `text` with each control character (U+0000 to U+001F, U+007F) shown as its
// picture (U+2400 to U+241F, U+2421): a NUL would end the sentence where it
// is read as a C string, a line break would split it.
inline std::string controlsShown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            out += c;
            continue;
        }
        unsigned picture = u == 0x7F ? 0x2421 : 0x2400 + u;
        out += static_cast<char>(0xE0 | (picture >> 12));
        out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (picture & 0x3F));
    }
    return out;
}

// `text` as a sentence may show it: text too long for a sentence (longer than
// any file name: a path or text the page sent) keeps its start and its end
// with an ellipsis between, cut on character boundaries, and control
// characters are shown as pictures, so that a sentence stays a sentence
// whatever it names.
inline std::string shortened(std::string_view text) {
    constexpr std::size_t kMost = 300, kEnd = 100;
    if (text.size() <= kMost) return controlsShown(text);
    auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    std::size_t head = kMost - kEnd, tail = text.size() - kEnd;
    while (head > 0 && continuation(head)) --head;
    while (tail < text.size() && continuation(tail)) ++tail;
    return controlsShown(text.substr(0, head)) + "\u2026" + controlsShown(text.substr(tail));
}

// `name` between curly quotation marks, as sentences show file, font and host
// names (shortened when it is long).
inline std::string curlyQuoted(std::string_view name) { return "\u201c" + shortened(name) + "\u201d"; }

// `n` in digits grouped by commas, as sentences show counts and limits: 83,886,080.
inline std::string withCommas(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace fw
