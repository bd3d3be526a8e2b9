#include "net/Lines.h"

#include <array>

#include "bridge/Graphemes.h"

namespace fw::net {

std::size_t LineSplitter::nextCandidate(std::string_view s, std::size_t from) {
    static constexpr auto kCandidate = [] {
        std::array<bool, 256> t{};
        for (int c : {0x0A, 0x0D, 0x85, 0xA8, 0xA9}) t[static_cast<std::size_t>(c)] = true;
        return t;
    }();
    for (std::size_t i = from; i < s.size(); ++i)
        if (kCandidate[static_cast<unsigned char>(s[i])]) return i;
    return s.size();
}

std::size_t GrowingCount::count(std::string_view text) {
    // Breaks between characters depend on what comes before them and on the
    // character right after, so only the last character can change when
    // text is added: everything before it stays counted.
    std::string_view open = text.substr(open_);
    std::size_t n = graphemeCount(open);
    if (n == 0) return settled_;
    std::size_t lastStart = graphemePrefix(open, n - 1);
    settled_ += n - 1;
    open_ += lastStart;
    return settled_ + 1;
}

}  // namespace fw::net
