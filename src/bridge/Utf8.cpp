#include "bridge/Utf8.h"

#include <simdjson.h>

namespace fw {

// Vectorised: checking a text of tens of megabytes costs a few milliseconds.
bool isUtf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

std::string repairUtf8(std::string_view s) {
    if (isUtf8(s)) return std::string(s);
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Continuation bytes a lead byte takes, and the range of the first
        // one (which rules out overlong forms, surrogates and values past U+10FFFF).
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, low = 0xA0;
        else if (c == 0xED) need = 2, high = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, low = 0x90;
        else if (c == 0xF4) need = 3, high = 0x8F;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        std::size_t j = i + 1, taken = 0;
        while (taken < need && j < s.size()) {
            auto d = static_cast<unsigned char>(s[j]);
            if (d < (taken == 0 ? low : 0x80) || d > (taken == 0 ? high : 0xBF)) break;
            ++taken;
            ++j;
        }
        if (need > 0 && taken == need) out.append(s.substr(i, need + 1));
        else out += kReplacement;
        i = j;
    }
    return out;
}

}  // namespace fw
