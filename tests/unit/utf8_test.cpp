#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <random>
#include <string>

#include "bridge/Utf8.h"
#include "platform/Text.h"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// ICU's conversion with a substitution character, written back as UTF-8.
std::string icuRepair(const std::string& s) {
    std::u16string wide(s.size() + 1, u'\0');
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &len, s.data(),
                         static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    EXPECT_TRUE(U_SUCCESS(err));
    std::string out(static_cast<std::size_t>(len) * 3 + 1, '\0');
    int32_t outLen = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLen, wide.data(), len, &err);
    EXPECT_TRUE(U_SUCCESS(err));
    out.resize(static_cast<std::size_t>(outLen));
    return out;
}

}  // namespace

TEST(Utf8Repair, MaximalSubpartsBecomeOneReplacementEach) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", ""},
        {"plain GET /callback", "plain GET /callback"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE2\x82", R},                                  // a sequence cut short at the end
        {"\xE2\x82z", R + "z"},                           // ... or by an ASCII byte
        {"\xF0\x9F\x98" "a", R + "a"},
        {"\xE0\x80\x80", R + R + R},                      // overlong: E0 takes no 80
        {"\xC0\xAF", R + R},                              // C0 and C1 begin nothing
        {"\xED\xA0\x80", R + R + R},                      // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},              // past U+10FFFF
        {"\x80\xBF", R + R},                              // lone continuation bytes
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::repairUtf8(c.in), c.out) << testing::PrintToString(c.in);
    }
}

TEST(Utf8Repair, AgreesWithIcuOnRandomBytes) {
    // Bytes drawn mostly from the interesting ranges, so that lead bytes,
    // continuation bytes and cut sequences meet often.
    std::mt19937 gen(7);
    const unsigned char pool[] = {'a', ' ', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                  0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof pool - 1), length(0, 24);
    for (int round = 0; round < 20000; ++round) {
        std::string s(length(gen), '\0');
        for (auto& ch : s) ch = static_cast<char>(pool[pick(gen)]);
        std::string repaired = fw::repairUtf8(s);
        ASSERT_TRUE(fw::isUtf8(repaired)) << testing::PrintToString(s);
        ASSERT_EQ(repaired, icuRepair(s)) << testing::PrintToString(s);
    }
}

TEST(TextCase, LowerCaseIsUnicodesAndAsciiHelpersIgnoreTheLocale) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"CLIP.MOV", "clip.mov"},
        {"\xC3\x89T\xC3\x89.M4A", "\xC3\xA9t\xC3\xA9.m4a"},  // ÉTÉ.M4A
        {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},  // ΣΟΦ: a final sigma only ends a word
        {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},                 // ill-formed bytes are repaired first
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::lowerCase(c.in), c.out) << c.in;

    EXPECT_EQ(fw::asciiLower("HTTPS://\xC3\x89"), "https://\xC3\x89");
    EXPECT_TRUE(fw::equalsIgnoringAsciiCase("content-TYPE", "Content-Type"));
    EXPECT_FALSE(fw::equalsIgnoringAsciiCase("Content-Type ", "Content-Type"));
    EXPECT_TRUE(fw::startsWithIgnoringAsciiCase("FrameWick://web/x", "framewick://web"));
    EXPECT_FALSE(fw::startsWithIgnoringAsciiCase("framewick:/", "framewick://web"));
}

TEST(TrimBlanks, SpacesAndTabsButNotLineBreaks) {
    EXPECT_EQ(fw::trimBlanks(" \t Inter\t "), "Inter");
    EXPECT_EQ(fw::trimBlanks("\u00A0\u3000Noto Sans\u2009\u202F"), "Noto Sans");
    EXPECT_EQ(fw::trimBlanks("\nInter\r\n"), "\nInter\r\n");
    EXPECT_EQ(fw::trimBlanks(" Bold Italic "), "Bold Italic");
    EXPECT_EQ(fw::trimBlanks(" \t\u00A0"), "");
    EXPECT_EQ(fw::trimBlanks("\u2028x"), "\u2028x");  // a line separator is a line break
    EXPECT_EQ(fw::trimBlanks("\xA0x\xC2"), "\xA0x\xC2");  // stray bytes end the trimming
}

TEST(Text, SentencesShowControlCharactersAsPictures) {
    // A NUL would end the sentence where it is read as a C string; line
    // breaks and escapes would split or colour it.
    EXPECT_EQ(fw::curlyQuoted(std::string("St\0ck", 5)), "\u201cSt\u2400ck\u201d");
    EXPECT_EQ(fw::curlyQuoted("a\nb\tc\x1b[31m\x7f"), "\u201ca\u240Ab\u2409c\u241B[31m\u2421\u201d");
    EXPECT_EQ(fw::curlyQuoted("\u00e9t\u00e9 \u2400"), "\u201c\u00e9t\u00e9 \u2400\u201d");
    // Long text keeps its start and end, shown the same way.
    std::string longText = std::string(1, '\0') + std::string(400, 'x') + "\n";
    std::string shown = fw::shortened(longText);
    EXPECT_EQ(shown.substr(0, 3), "\u2400");
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u240A");
    EXPECT_EQ(shown.find('\0'), std::string::npos);
}
