#pragma once
// Small text helpers for names and sentences: comparisons that ignore ASCII
// case only (schemes, header names, file extensions), independent of the
// process's locale, and the quotation marks around names in sentences.
#include <algorithm>
#include <string>
#include <string_view>

namespace fw {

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

// `name` between curly quotation marks, as sentences show file, font and host names.
inline std::string curlyQuoted(std::string_view name) { return "\u201c" + std::string(name) + "\u201d"; }

}  // namespace fw
