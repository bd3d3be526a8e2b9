#pragma once
// Lines of a body that arrives in pieces, and the length of a text that
// grows at its end, for the stream call.
#include <cstddef>
#include <string>
#include <string_view>

namespace fw::net {

// Splits bytes into lines as they come. A line ends at LF, CR, CR LF, NEL
// (U+0085), LINE SEPARATOR (U+2028) or PARAGRAPH SEPARATOR (U+2029); the
// break is not part of the line, and a break may be cut across two pieces
// (a CR at the end of one and the LF at the start of the next are one break).
// Empty lines are dropped. Lines are handed over as bytes, undecoded.
//
// A line holds at most `maxLine` bytes: a longer one is handed over in
// pieces of at most that many, in order, each cut between two characters
// (never inside a UTF-8 sequence, nor inside a break), so that nothing is
// lost and what the splitter keeps stays bounded however long the line.
class LineSplitter {
public:
    static constexpr std::size_t kMaxLineBytes = 1u << 20;
    explicit LineSplitter(std::size_t maxLine = kMaxLineBytes) : max_(maxLine < 4 ? 4 : maxLine) {}

    // Hands every line completed by `piece` to `line(std::string_view)`.
    template <class F>
    void feed(std::string_view piece, F&& line);
    // The end of the body: hands over the last line if it had no break.
    template <class F>
    void finish(F&& line) {
        if (!line_.empty()) line(std::string_view(line_));
        line_.clear();
    }

private:
    // Where the next break may end in `s` from `from`: LF, CR, or the last
    // byte of NEL (C2 85) or of LS/PS (E2 80 A8/A9). The lead bytes C2 and E2
    // never continue another character, so bytes that end like these breaks
    // are these breaks, whatever comes before them.
    static std::size_t nextCandidate(std::string_view s, std::size_t from);
    // Hands over the start of a line that has grown past the bound.
    template <class F>
    void spill(F& line);
    std::size_t max_;
    std::string line_;
    bool afterCr_ = false;  // the last break was a CR: an LF right after it belongs to it
};

// The number of user-perceived characters of a text that only grows at its
// end, counted without walking the whole text again at each step.
class GrowingCount {
public:
    // The count of `text`, which starts with the text given last time.
    std::size_t count(std::string_view text);

private:
    std::size_t settled_ = 0;  // characters before `open_`
    std::size_t open_ = 0;     // byte where the last character starts: text added later may join it
};

template <class F>
void LineSplitter::spill(F& line) {
    while (line_.size() > max_) {
        // Back to the start of the character that the bound falls in (at
        // most three continuation bytes); its bytes, and a break that may be
        // forming at the end, stay for the next piece.
        std::size_t cut = max_;
        for (int back = 0; back < 3 && (static_cast<unsigned char>(line_[cut]) & 0xC0) == 0x80; ++back) --cut;
        line(std::string_view(line_).substr(0, cut));
        line_.erase(0, cut);
    }
}

template <class F>
void LineSplitter::feed(std::string_view piece, F&& line) {
    std::size_t i = 0;
    if (afterCr_ && !piece.empty()) {
        if (piece[0] == '\n') i = 1;
        afterCr_ = false;
    }
    while (i < piece.size()) {
        std::size_t at = nextCandidate(piece, i);
        line_.append(piece.substr(i, at - i));
        spill(line);
        if (at == piece.size()) break;
        auto c = static_cast<unsigned char>(piece[at]);
        i = at + 1;
        std::size_t breakBytes = 0;
        if (c == '\n' || c == '\r') {
            breakBytes = 1;
            if (c == '\r') {
                if (i < piece.size()) {
                    if (piece[i] == '\n') ++i;
                } else {
                    afterCr_ = true;
                }
            }
        } else {
            // Perhaps the end of NEL, LS or PS: look at it with the bytes
            // before it, which may have come in an earlier piece.
            line_ += static_cast<char>(c);
            std::string_view tail(line_);
            if (tail.size() >= 2 && tail.substr(tail.size() - 2) == "\xC2\x85") breakBytes = 2;
            else if (tail.size() >= 3 && (tail.substr(tail.size() - 3) == "\xE2\x80\xA8" ||
                                           tail.substr(tail.size() - 3) == "\xE2\x80\xA9"))
                breakBytes = 3;
            if (breakBytes == 0) {
                spill(line);
                continue;
            }
            line_.resize(line_.size() - breakBytes);
        }
        if (!line_.empty()) line(std::string_view(line_));
        line_.clear();
    }
}

}  // namespace fw::net
