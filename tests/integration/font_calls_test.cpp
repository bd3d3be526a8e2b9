// fontName and fontData through the bridge, on the fonts installed by the
// setup (DejaVu, Inter's variable fonts, Noto CJK collections).
#include <gtest/gtest.h>

#include "bridge/Base64.h"
#include "fakes/Fakes.h"
#include "fakes/FreeTypeView.h"
#include "fonts/FontFile.h"

using fw::Json;
using fw::test::FreeTypeView;
using fw::test::Harness;

namespace {

std::string q(const std::string& s) { return "\u201C" + s + "\u201D"; }

}  // namespace

TEST(FontName, Answers) {
    Harness h;
    struct Case {
        std::string font, face;
        std::string name, family;
        bool installed;
    };
    const Case cases[] = {
        // No font at all: Helvetica, as installed, without asking.
        {"", "", "Helvetica", "Helvetica", true},
        {" \t ", "Bold", "Helvetica", "Helvetica", true},
        // PostScript and full names, with the system's family name.
        {"DejaVuSans-Bold", "", "DejaVuSans-Bold", "DejaVu Sans", true},
        {"DejaVu Sans Bold", "", "DejaVuSans-Bold", "DejaVu Sans", true},
        {"NotoSerifCJKjp-Bold", "", "NotoSerifCJKjp-Bold", "Noto Serif CJK JP", true},
        {"Inter_700wght", "", "Inter_700wght", "Inter", true},
        // Spaces and tabs trimmed, Unicode spaces too; the family answered is the text asked.
        {"\u00A0 dejavu sans mono\t", " BOLD ", "DejaVuSansMono-Bold", "dejavu sans mono", true},
        // Family members: Regular by default, the face name beside the family's.
        {"Inter", "regular", "Inter", "Inter", true},
        {"Inter", "Bold", "Inter_700wght", "Inter", true},
        {"Noto Sans CJK KR", "Bold", "NotoSansCJKkr-Bold", "Noto Sans CJK KR", true},
        {"DejaVu Sans", "Bold", "DejaVuSans-Bold", "DejaVu Sans", true},
        {"DejaVu Sans", "Condensed Bold", "DejaVuSansCondensed-Bold", "DejaVu Sans", true},
        {"DejaVu Sans Condensed", "Bold", "DejaVuSansCondensed-Bold", "DejaVu Sans Condensed", true},
        // No such face: the family's first member, its regular upright face.
        {"DejaVu Serif", "No Such Face", "DejaVuSerif", "DejaVu Serif", true},
        {"DejaVu Sans", "Regular", "DejaVuSans", "DejaVu Sans", true},
        // A PostScript name with a face is looked up as a family: not one.
        {"DejaVuSans", "Bold", "DejaVuSans", "DejaVuSans", false},
        // Names fontconfig would answer with a stand-in are not installed.
        {"Helvetica", "", "Helvetica", "Helvetica", false},
        {"Arial", "Bold", "Arial", "Arial", false},
        {"sans-serif", "", "sans-serif", "sans-serif", false},
        // Line breaks are not trimmed.
        {"\nDejaVu Sans", "", "\nDejaVu Sans", "\nDejaVu Sans", false},
        // A name holding NUL names no font (the part before it is not looked up).
        {std::string("DejaVu Sans\0Bold", 16), "", std::string("DejaVu Sans\0Bold", 16), std::string("DejaVu Sans\0Bold", 16), false},
        {"DejaVu Sans", std::string("Bold\0", 5), "DejaVuSans", "DejaVu Sans", true},
    };
    for (const auto& c : cases) {
        auto out = h.call("fontName", {{"font", c.font}, {"face", c.face}});
        ASSERT_TRUE(out.ok) << c.font;
        EXPECT_EQ(out.value, (Json{{"name", c.name}, {"family", c.family}, {"installed", c.installed}})) << c.font << "/" << c.face;
    }
}

TEST(FontName, HostileNamesAnswerNotInstalled) {
    Harness h;
    std::string longName(1 << 20, 'A');
    auto out = h.call("fontName", {{"font", longName}, {"face", longName}});
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.value["installed"], false);
    EXPECT_EQ(out.value["name"], longName);
    // Not text at all: its textual form is looked up.
    out = h.call("fontName", {{"font", 12}});
    EXPECT_EQ(out.value, (Json{{"name", "12"}, {"family", "12"}, {"installed", false}}));
    out = h.call("fontName", Json::object());
    EXPECT_EQ(out.value["name"], "Helvetica");
}

TEST(FontData, RebuildsTheNamedFace) {
    Harness h;
    // A full name with spaces around it; the answer carries the PostScript name.
    auto out = h.call("fontData", {{"name", "  DejaVu Sans Bold "}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value["name"], "DejaVuSans-Bold");
    auto bytes = fw::base64Decode(out.value["b64"].get<std::string>());
    ASSERT_TRUE(bytes);
    auto rebuilt = FreeTypeView::ofBytes(*bytes);
    auto original = FreeTypeView::ofFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0);
    EXPECT_EQ(rebuilt.glyphs(), original.glyphs());
    EXPECT_EQ(rebuilt.postscriptName(), "DejaVuSans-Bold");
    for (auto t : rebuilt.tags()) EXPECT_EQ(rebuilt.table(t), original.table(t));
}

TEST(FontData, RebuiltFilesDraw) {
    Harness h;
    struct Case {
        const char* name;
        char32_t c;
    };
    // TrueType outlines and CFF outlines from a collection.
    for (auto c : {Case{"DejaVuSerif", U'g'}, Case{"NotoSansCJKjp-Regular", U'\u6F22'}}) {
        auto out = h.call("fontData", {{"name", c.name}});
        ASSERT_TRUE(out.ok) << out.error;
        auto bytes = fw::base64Decode(out.value["b64"].get<std::string>());
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(FreeTypeView::ofBytes(*bytes).inks(c.c)) << c.name;
    }
}

TEST(FontData, VariableFontOnlyAtItsDefault) {
    Harness h;
    auto bold = h.call("fontData", {{"name", "Inter_700wght"}});
    EXPECT_EQ(bold.error, q("Inter_700wght") + " is one face of a variable font, which the panel can't draw.");
    auto regular = h.call("fontData", {{"name", "Inter"}});
    ASSERT_TRUE(regular.ok) << regular.error;
    EXPECT_EQ(regular.value["name"], "Inter");
    auto bytes = fw::base64Decode(regular.value["b64"].get<std::string>());
    ASSERT_TRUE(bytes);
    auto rebuilt = FreeTypeView::ofBytes(*bytes);
    EXPECT_TRUE(rebuilt.table(fw::fonts::tag("fvar"))) << "the axes travel with the file";
    EXPECT_TRUE(rebuilt.inks(U'R'));
}

TEST(FontData, NamesThatFindNothing) {
    Harness h;
    std::string longName(1 << 20, 'x');
    struct Case {
        Json name;
        std::string words;
    };
    const Case cases[] = {
        {"", q("") + " isn't on this Mac."},
        {" \t", q("") + " isn't on this Mac."},
        {"  No Such Font ", q("No Such Font") + " isn't on this Mac."},
        {"Helvetica", q("Helvetica") + " isn't on this Mac."},
        // A family name alone is not a face's name.
        {"Noto Sans Mono CJK", q("Noto Sans Mono CJK") + " isn't on this Mac."},
        // A NUL is shown, not kept: a sentence read as a C string would end there.
        {std::string("DejaVuSans\0-Bold", 16), q("DejaVuSans\u2400-Bold") + " isn't on this Mac."},
        // A name too long for a sentence shows its start and end.
        {longName, q(std::string(200, 'x') + "\u2026" + std::string(100, 'x')) + " isn't on this Mac."},
    };
    for (const auto& c : cases) {
        auto out = h.call("fontData", {{"name", c.name}});
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, c.words);
    }
    EXPECT_EQ(h.call("fontData", Json::object()).error, q("") + " isn't on this Mac.");
}
