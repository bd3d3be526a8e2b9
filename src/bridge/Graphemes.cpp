#include "bridge/Graphemes.h"

#include <cstdint>

#include "bridge/UnicodeRules.h"

namespace fw {
namespace {

bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Between two ASCII characters there is always a character boundary, but
// inside CR LF: no ASCII character extends, joins or prepends to another.
// Only text around other characters needs the full rules.
bool asciiBoundary(std::string_view s, std::size_t i) {
    return ascii(s[i - 1]) && ascii(s[i]) && !(s[i - 1] == '\r' && s[i] == '\n');
}

std::size_t prefix(std::string_view s, std::size_t limit, std::size_t& count) {
    // ICU's iterator speaks 32-bit offsets; texts here are far shorter.
    if (s.size() > static_cast<std::size_t>(INT32_MAX)) s = s.substr(0, INT32_MAX);
    count = 0;
    std::size_t i = 0;
    while (i < s.size() && count < limit) {
        // ASCII followed by ASCII (or the end): a character of its own, CR LF one.
        if (ascii(s[i]) && (i + 1 == s.size() || ascii(s[i + 1]))) {
            i += (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            ++count;
            continue;
        }
        // Up to the next boundary between two ASCII characters, by ICU's rules.
        std::size_t end = i + 1;
        while (end < s.size() && !asciiBoundary(s, end)) ++end;
        std::size_t found = 0;
        std::size_t start = i;
        i = start + unicode::graphemePrefix(s.substr(start, end - start), limit - count, found);
        count += found;
        if (i < end) break;  // the limit came inside the stretch
    }
    return i;
}

}  // namespace

std::size_t graphemeCount(std::string_view s) {
    std::size_t count = 0;
    prefix(s, static_cast<std::size_t>(-1), count);
    return count;
}

std::size_t graphemePrefix(std::string_view s, std::size_t limit) {
    std::size_t count = 0;
    return prefix(s, limit, count);
}

}  // namespace fw
