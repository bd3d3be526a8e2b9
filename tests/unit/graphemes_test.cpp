#include <gtest/gtest.h>

#include <string>
#include <thread>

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
