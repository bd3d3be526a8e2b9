#include <gtest/gtest.h>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/Graphemes.h"

namespace {

const std::string kFlagFR = "\U0001F1EB\U0001F1F7";
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // man ZWJ woman ZWJ girl
const std::string kAccented = "e\u0301";                                    // e + combining acute
const std::string kThumbDark = "\U0001F44D\U0001F3FF";                      // thumbs up + skin tone

}  // namespace

TEST(Graphemes, CountsWhatAPersonCounts) {
    struct Case {
        std::string text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},
        {"\n\r", 2},
        {kAccented, 1},
        {kFlagFR + kFlagFR + kFlagFR, 3},
        {"\U0001F1EB\U0001F1F7\U0001F1E9", 2},  // a lone regional indicator after a pair
        {kFamily, 1},
        {kThumbDark + "!", 2},
        {"\u1100\u1161\u11A8", 1},  // Hangul syllable from its jamo
        {"\u0915\u094D\u0937", 1},  // Devanagari conjunct ksha
        {"x\u0308\u0301y", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::graphemeCount(c.text), c.count) << c.text;
}

TEST(Graphemes, PrefixesNeverSplitACharacter) {
    std::string flags = kFlagFR + kFlagFR + kFlagFR;
    EXPECT_EQ(fw::graphemePrefix(flags, 2), 2 * kFlagFR.size());
    EXPECT_EQ(fw::graphemePrefix(flags, 9), flags.size()) << "a short text is kept whole";
    EXPECT_EQ(fw::graphemePrefix(flags, 0), 0u);
    std::string mixed = "ab" + kFamily + kAccented + "\r\n";
    EXPECT_EQ(fw::graphemePrefix(mixed, 3), 2 + kFamily.size());
    EXPECT_EQ(fw::graphemePrefix(mixed, 4), 2 + kFamily.size() + kAccented.size());
    EXPECT_EQ(fw::graphemePrefix("a\r\nb", 2), 3u) << "CR LF is one character";
    // The same answer on every thread (each keeps its own break iterator).
    std::size_t other = 0;
    std::thread([&] { other = fw::graphemePrefix(mixed, 3); }).join();
    EXPECT_EQ(other, 2 + kFamily.size());
}

// ICU's boundaries over the whole text at once: what the counting must agree
// with, however it splits a text into stretches that need the full rules and
// runs of plain ASCII.
std::vector<std::size_t> icuBoundaries(const std::string& s) {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, s.data(), static_cast<int64_t>(s.size()), &status);
    ubrk_setUText(it, &text, &status);
    std::vector<std::size_t> ends;
    ubrk_first(it);
    for (int32_t at; (at = ubrk_next(it)) != UBRK_DONE;) ends.push_back(static_cast<std::size_t>(at));
    ubrk_close(it);
    utext_close(&text);
    return ends;
}

TEST(Graphemes, AsciiNextToOtherCharactersJoinsByTheFullRules) {
    // Pieces that attach to ASCII on either side: combining marks and ZWJ
    // after it, a prepended mark (U+0600) and a spacing mark (U+0903) around it,
    // CR LF split across them.
    const std::string pieces[] = {"a", "\r", "\n", " ", "\u0301", "\u200D", "\u0600", "\u0903",
                                  kFlagFR.substr(0, 4), "\u00E9", "\u1100", "\u1161", "\U0001F468"};
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(0, 12)(random); n > 0; --n)
            text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
        auto ends = icuBoundaries(text);
        ASSERT_EQ(fw::graphemeCount(text), ends.size()) << text;
        for (std::size_t k = 1; k <= ends.size(); ++k) ASSERT_EQ(fw::graphemePrefix(text, k), ends[k - 1]) << text;
    }
}
