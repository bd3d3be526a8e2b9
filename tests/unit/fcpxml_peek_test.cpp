// The FCPXML quick look: the documents its description names, the corners of
// ICU's reading of its expressions, and the scanner held against ICU's and
// PCRE2's engines over thousands of generated and damaged documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "interchange/FcpxmlPeek.h"
#include "reference/PeekPatterns.h"

using fw::Json;
using fw::interchange::versionToken;
using fw::interchange::FCPXMLPeek::summary;
using fw::interchange::FCPXMLPeek::unescape;
using fw::test::Engine;
using fw::test::Peek;
using fw::test::peekByPatterns;
using fw::test::peekByScanner;
using fw::test::VersionCut;

namespace {

Json names(std::initializer_list<const char*> list) {
    Json out = Json::array();
    for (const char* n : list) out.push_back(n);
    return out;
}

// The scanner must agree with ICU running the expressions as written.
void expectIcuAgrees(const std::string& text) {
    const Peek icu = peekByPatterns(text, Engine::Icu);
    EXPECT_EQ(fw::test::difference(icu, peekByScanner(text)), "") << "text: " << text;
}

TEST(FcpxmlPeek, ProjectInsideAnEvent) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <library location="file:///Users/ed/Movies/Trip.fcpbundle/">
    <event name="Day 1" uid="E1">
      <project name="Cut 1" uid="P1">
        <sequence format="r1"><spine>
          <asset-clip ref="r2" offset="0s" name="Beach" duration="5s"/>
          <gap name="Gap" offset="5s"/>
          <sync-clip offset="6s" name="Interview"><asset-clip ref="r3" name="Mic"/></sync-clip>
        </spine></sequence>
      </project>
    </event>
  </library>
</fcpxml>)";
    const Json s = summary(xml);
    EXPECT_EQ(s, Json({{"kind", "project"},
                       {"projects", names({"Cut 1"})},
                       {"events", names({"Day 1"})},
                       {"clips", names({"Beach", "Mic", "Interview"})},
                       {"clipCount", 3},
                       {"version", "1.11"}}));
    expectIcuAgrees(xml);
}

TEST(FcpxmlPeek, KindFollowsWhatIsNamed) {
    struct Case {
        const char* xml;
        const char* kind;
    } cases[] = {
        {R"(<event name="E"><asset-clip name="a"/><asset-clip name="b"/><asset-clip name="c"/></event>)", "clips"},
        {R"(<event name="E"><asset-clip ref="r1"/></event>)", "event"},
        {R"(<library name="L"><event/></library>)", "library"},
        {R"(<library location="file:///L.fcpbundle"/>)", "unknown"},
        {R"(<project name="P"/><asset-clip name="a"/>)", "project"},
        {"", "unknown"},
        {"not xml at all", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary(c.xml).at("kind"), c.kind) << c.xml;
        expectIcuAgrees(c.xml);
    }
    EXPECT_EQ(summary(cases[0].xml).at("clipCount"), 3);
    EXPECT_EQ(summary(std::string_view()), summary(""));
    EXPECT_EQ(versionToken(std::string_view()), std::nullopt);
    EXPECT_EQ(summary(""), Json({{"kind", "unknown"},
                                 {"projects", Json::array()},
                                 {"events", Json::array()},
                                 {"clips", Json::array()},
                                 {"clipCount", 0}}));
}

TEST(FcpxmlPeek, ClipsAreGroupedByKindAndCutAtFifty) {
    std::string xml = "<fcpxml version=\"1.11\"><event name=\"E\">";
    for (int i = 1; i <= 10; ++i) xml += "<sync-clip name=\"S" + std::to_string(i) + "\"/>";
    for (int i = 1; i <= 120; ++i) xml += "<asset-clip name=\"A" + std::to_string(i) + "\"/>";
    xml += "</event></fcpxml>";
    const Json s = summary(xml);
    ASSERT_EQ(s.at("clips").size(), 50u);
    EXPECT_EQ(s.at("clips").front(), "A1");
    EXPECT_EQ(s.at("clips").back(), "A50");
    EXPECT_EQ(s.at("clipCount"), 130);
    expectIcuAgrees(xml);

    // Fewer than 50 asset clips: the sync clips follow them, kind by kind.
    const Json few = summary(R"(<sync-clip name="s"/><mc-clip name="m"/><clip name="c"/><ref-clip name="r"/><asset-clip name="a"/>)");
    EXPECT_EQ(few.at("clips"), names({"a", "c", "m", "r", "s"}));
}

TEST(FcpxmlPeek, WhichAttributeIsTheName) {
    struct Case {
        const char* xml;
        Json clips;
    } cases[] = {
        {R"(<asset-clip ref="r1" name="A &amp; B"/>)", names({"A & B"})},
        {R"(<asset-clip ref="r1" name="A &amp;lt; B"/>)", names({"A &lt; B"})},
        {R"(<asset-clip name='single'/>)", names({})},
        {R"(<asset-clip Name="upper"/>)", names({})},
        {R"(<asset-clip xname="x"/>)", names({})},
        {R"(<asset-clip data-name="x"/>)", names({})},
        {R"(<clips name="not a clip"/>)", names({})},
        {R"(<asset-clip xname="x" name="second"/>)", names({"second"})},
        {R"(<asset-clip name="first" name="second"/>)", names({"first"})},
        // The name may come after a ">" inside another value; it may itself hold ">" and line breaks.
        {R"(<asset-clip note="a>b" name="late"/>)", names({})},
        {"<asset-clip\n\tname=\"x>y\nz\"/>", names({"x>y\nz"})},
        // A value without its closing quote names nothing.
        {R"(<asset-clip name="open/>)", names({})},
        // Only whole element names: "<clip" is not inside "<asset-clip".
        {R"(<asset-clip name="a"/><clip name="c"/><mc-clip name="m"/>)", names({"a", "c", "m"})},
        // Nested and commented elements count like any other text.
        {R"(<!-- <clip name="in a comment"/> --><![CDATA[<clip name="in CDATA">]]>)",
         names({"in a comment", "in CDATA"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary(c.xml).at("clips"), c.clips) << c.xml;
        expectIcuAgrees(c.xml);
    }
}

// ICU's \b looks through combining and format characters and counts letters
// of every script, marks, decimal digits and connectors as word characters;
// its \s is Unicode White_Space. PCRE2's \b and \s differ in these corners.
TEST(FcpxmlPeek, ReadsCharactersAsIcuDoes) {
    struct Case {
        std::string xml;
        bool named;
    } cases[] = {
        {"<clip-x name=\"n\"/>", true},               // "-" ends the word
        {"<clip.x name=\"n\"/>", true},
        {"<clip_x name=\"n\"/>", false},              // "_" is a word character
        {"<clip\u00E9 name=\"n\"/>", false},          // a letter
        {"<clip\u0301 name=\"n\"/>", false},          // a combining mark: no boundary in ICU, one in PCRE2
        {"<clip\u200B name=\"n\"/>", false},          // a format character: looked through
        {"<clip\u00AD name=\"n\"/>", false},
        {"<clip\u0660 name=\"n\"/>", false},          // a decimal digit of another script
        {"<clip\u00B2 name=\"n\"/>", true},           // a digit that is not decimal: a boundary in ICU, none in PCRE2
        {"<clip\u203F name=\"n\"/>", false},          // a connector other than "_": word in ICU, not in PCRE2
        {"<clip\u24B6 name=\"n\"/>", false},          // an alphabetic symbol: word in ICU, not in PCRE2
        {"<clip\U0001F600 name=\"n\"/>", true},
        {"<clip\u00A0name=\"n\"/>", true},            // no-break space is white space
        {"<clip\u3000name=\"n\"/>", true},
        {"<clip\u2028name=\"n\"/>", true},
        {"<clip\u0085name=\"n\"/>", true},
        {"<clip\vname=\"n\"/>", true},
        {"<clip\u180Ename=\"n\"/>", false},           // not white space (PCRE2's \s takes it)
        {"<clip x\u180Ename=\"n\"/>", false},
        {"<clip x\u200Bname=\"n\"/>", false},
        {"<clip x\x1Cname=\"n\"/>", false},
        {"<clip", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary(c.xml).at("clipCount"), c.named ? 1 : 0) << c.xml;
        expectIcuAgrees(c.xml);
    }
}

TEST(FcpxmlPeek, Version) {
    struct Case {
        const char* xml;
        std::optional<std::string> version, token;
    } cases[] = {
        {R"(<fcpxml version="1.10">)", "1.10", "1_10"},
        {R"(<fcpxml version="1.9"/>)", "1.9", "1_9"},
        {R"(<fcpxml version="1.11.2">)", "1.11.2", std::nullopt},
        {R"(<fcpxml version='1.11'>)", std::nullopt, std::nullopt},
        {R"(<fcpxml>)", std::nullopt, std::nullopt},
        {R"(<library version="1.11">)", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {R"(<fcpxml version="01.011">)", "01.011", "01_011"},
        {R"(<fcpxml version="1.x" version="1.11">)", "1.11", "1_11"},
        // The last well-shaped version before the tag's ">" wins.
        {R"(<fcpxml version="1.10" version="1.11.2">)", "1.11.2", "1_10"},
        {R"(<fcpxml xversion="1.8">)", "1.8", "1_8"},
        {R"(<fcpxmlx version="1.8">)", "1.8", "1_8"},
        {R"(<fcpxml a=">" version="1.8">)", std::nullopt, std::nullopt},
        // The first fcpxml start tag that has one.
        {R"(<fcpxml><fcpxml version="1.7"><fcpxml version="1.8">)", "1.7", "1_7"},
        {R"(<fcpxml version="1.11.2"><fcpxml version="1.8">)", "1.11.2", "1_8"},
        {R"(<!-- <fcpxml version="1.5"> --><fcpxml version="1.11">)", "1.5", "1_5"},
    };
    for (const auto& c : cases) {
        const Json s = summary(c.xml);
        EXPECT_EQ(s.contains("version") ? std::optional<std::string>(s.at("version").get<std::string>()) : std::nullopt, c.version) << c.xml;
        EXPECT_EQ(versionToken(c.xml), c.token) << c.xml;
        expectIcuAgrees(c.xml);
    }
}

// Written literally, cutting "^.*version=\"" stops at a line break, because
// ICU's "." does not cross one: a start tag with its version on the next
// line would read as "<fcpxml\n  version=1.11". The version is what the cut
// is meant to leave, the value after the last version=".
TEST(FcpxmlPeek, VersionOnAnotherLineOfTheTag) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<fcpxml\n    version=\"1.11\">\n</fcpxml>";
    EXPECT_EQ(summary(xml).at("version"), "1.11");
    EXPECT_EQ(versionToken(xml), "1_11");
    EXPECT_EQ(peekByPatterns(xml, Engine::Icu, VersionCut::AsWritten).version, "<fcpxml\n    version=1.11");
    EXPECT_EQ(peekByPatterns(xml, Engine::Icu, VersionCut::AsWritten).token, "<fcpxml\n    version=1_11");
    expectIcuAgrees(xml);
}

TEST(FcpxmlPeek, Unescape) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&amp;quot;", "&quot;"},
        {"&#38;", "&#38;"},
        {"&quot;&apos;&lt;&gt;&amp;", "\"'<>&"},
        {"&amp;amp;", "&amp;"},
        {"&lt", "&lt"},
        {"&&lt;;", "&<;"},
        {"&nbsp;&QUOT;", "&nbsp;&QUOT;"},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

TEST(FcpxmlPeek, NamesThatAreNotUtf8AreMadeWellFormed) {
    const Json s = summary("<event name=\"a\xFF" "b\"/>");
    EXPECT_EQ(s.at("events"), names({"a\uFFFDb"}));
    EXPECT_NO_THROW(s.dump());
    expectIcuAgrees("<event name=\"a\xFF" "b\"/>");
}

// The scanner against both engines over generated documents and the same
// documents damaged. ICU reads every text (ill-formed UTF-8 as U+FFFD, as
// the scanner does); PCRE2 reads the well-formed ones of Unicode 14.
TEST(FcpxmlPeek, AgreesWithTheExpressions) {
    std::mt19937_64 rng(20260314);
    int icuCompared = 0, pcre2Compared = 0, named = 0, versioned = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string doc = fw::test::randomDocument(rng);
        for (const std::string& text : {doc, fw::test::mutated(doc, rng)}) {
            const Peek scanned = peekByScanner(text);
            const Peek icu = peekByPatterns(text, Engine::Icu);
            ASSERT_EQ(fw::test::difference(icu, scanned), "") << "ICU, document " << i << ":\n" << text;
            ++icuCompared;
            if (fw::test::pcre2Comparable(text)) {
                const Peek pcre2 = peekByPatterns(text, Engine::Pcre2);
                ASSERT_EQ(fw::test::difference(pcre2, scanned), "") << "PCRE2, document " << i << ":\n" << text;
                ++pcre2Compared;
            }
            named += scanned.clipCount + scanned.projects.size() + scanned.events.size() != 0;
            versioned += scanned.version.has_value();
        }
    }
    // The documents exercise what they are meant to.
    std::printf("compared %d with ICU, %d with PCRE2; %d name something, %d have a version\n", icuCompared,
                pcre2Compared, named, versioned);
    EXPECT_EQ(icuCompared, 6000);
    EXPECT_GT(pcre2Compared, 4000);
    EXPECT_GT(named, 4000);
    EXPECT_GT(versioned, 1000);
}

}  // namespace
