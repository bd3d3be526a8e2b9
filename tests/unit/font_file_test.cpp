// The rebuilt font file from hand-made table sets, and what `rebuild` refuses.
#include <gtest/gtest.h>

#include <random>

#include "bridge/Base64.h"
#include "bridge/Fail.h"
#include "fakes/MemoryFace.h"
#include "fonts/FontCalls.h"
#include "fonts/FontFile.h"

using fw::fonts::tag;
using fw::fonts::TableBytes;
using fw::test::MemoryFace;

namespace {

std::uint32_t be16(const std::string& f, std::size_t at) {
    return std::uint32_t(std::uint8_t(f[at])) << 8 | std::uint8_t(f[at + 1]);
}
std::uint32_t be32(const std::string& f, std::size_t at) { return be16(f, at) << 16 | be16(f, at + 2); }

struct Record {
    std::string tag;
    std::uint32_t checksum, offset, length;
};

std::vector<Record> records(const std::string& f) {
    std::vector<Record> out;
    for (std::uint32_t i = 0; i < be16(f, 4); ++i) {
        std::size_t at = 12 + 16 * i;
        out.push_back({f.substr(at, 4), be32(f, at + 4), be32(f, at + 8), be32(f, at + 12)});
    }
    return out;
}

std::string rebuildWords(MemoryFace& face) {
    try {
        fw::fonts::rebuild(face, "Memory");
        return "";
    } catch (const fw::Fail& f) {
        return f.words;
    }
}

const std::string kHead(54, '\x11');
const std::string kCmap = "cmap-bytes!!";

}  // namespace

TEST(FontFile, HeaderFollowsTheTableCount) {
    struct Case {
        int tables, searchRange, entrySelector, rangeShift;
    };
    for (auto c : {Case{2, 32, 1, 0}, Case{9, 128, 3, 16}, Case{16, 256, 4, 0}}) {
        std::vector<std::string> tags;
        for (int i = 0; i < c.tables; ++i) {
            tags.push_back({'t', char('0' + i / 10), char('0' + i % 10), ' '});
        }
        std::vector<TableBytes> tables;
        for (const auto& t : tags) tables.push_back({be32(t, 0), "abcd"});
        std::string f = fw::fonts::fontFile(tables);
        EXPECT_EQ(be32(f, 0), 0x00010000u);
        EXPECT_EQ(be16(f, 4), std::uint32_t(c.tables));
        EXPECT_EQ(be16(f, 6), std::uint32_t(c.searchRange)) << c.tables;
        EXPECT_EQ(be16(f, 8), std::uint32_t(c.entrySelector)) << c.tables;
        EXPECT_EQ(be16(f, 10), std::uint32_t(c.rangeShift)) << c.tables;
        EXPECT_EQ(f.size(), 12u + 20u * c.tables);
    }
}

TEST(FontFile, OutlineFormatDecidesTheVersion) {
    auto version = [](std::vector<TableBytes> t) { return be32(fw::fonts::fontFile(t), 0); };
    EXPECT_EQ(version({{tag("head"), kHead}, {tag("cmap"), kCmap}, {tag("CFF2"), "x"}}), tag("OTTO"));
    EXPECT_EQ(version({{tag("head"), kHead}, {tag("cmap"), kCmap}, {tag("CFF "), "x"}}), tag("OTTO"));
    EXPECT_EQ(version({{tag("head"), kHead}, {tag("cmap"), kCmap}, {tag("glyf"), "x"}}), 0x00010000u);
}

TEST(FontFile, TablesSortedByTagPaddedAndSummed) {
    // Listed out of order; tags starting with a capital or a digit sort first.
    std::string five = "\x01\x02\x03\x04\xF0";
    std::string f = fw::fonts::fontFile(std::vector<TableBytes>{
        {tag("post"), "POST"}, {tag("cmap"), five}, {tag("OS/2"), "os2!"}, {tag("head"), kHead}, {tag("1abc"), ""}});
    auto r = records(f);
    ASSERT_EQ(r.size(), 5u);
    std::vector<std::string> order;
    for (const auto& x : r) order.push_back(x.tag);
    EXPECT_EQ(order, (std::vector<std::string>{"1abc", "OS/2", "cmap", "head", "post"}));
    // Offsets: the first right after the records, each later one after the
    // padded length of the one before.
    std::uint32_t at = 12 + 16 * 5;
    for (const auto& x : r) {
        EXPECT_EQ(x.offset, at) << x.tag;
        at += (x.length + 3) / 4 * 4;
    }
    EXPECT_EQ(f.size(), at);
    const Record& cmap = r[2];
    EXPECT_EQ(cmap.length, 5u);
    EXPECT_EQ(f.substr(cmap.offset, 8), five + std::string(3, '\0'));
    EXPECT_EQ(r[3].offset, cmap.offset + 8);
    // The fifth byte is the top byte of a second word.
    EXPECT_EQ(cmap.checksum, 0x01020304u + 0xF0000000u);
    // An empty table takes no room and sums to 0.
    EXPECT_EQ(r[0].length, 0u);
    EXPECT_EQ(r[0].checksum, 0u);
    EXPECT_EQ(r[1].offset, r[0].offset);
}

TEST(FontFile, ChecksumsOfLongTables) {
    // Long enough for the vector sum, with every kind of tail.
    std::mt19937 random(11);
    for (std::size_t n : {31u, 32u, 33u, 63u, 64u, 65u, 1001u, 4099u, 100'003u}) {
        std::string table(n, '\0');
        for (auto& b : table) b = static_cast<char>(random());
        std::uint32_t expected = 0;
        std::string padded = table + std::string((4 - n % 4) % 4, '\0');
        for (std::size_t i = 0; i < padded.size(); i += 4) expected += be32(padded, i);
        std::string f = fw::fonts::fontFile(std::vector<TableBytes>{{tag("head"), kHead}, {tag("glyf"), table}});
        auto r = records(f);
        ASSERT_EQ(r[0].tag, "glyf");
        EXPECT_EQ(r[0].checksum, expected) << n;
        EXPECT_EQ(f.substr(r[0].offset, n), table);
    }
}

TEST(FontFile, HeadCopiedAsItIsAndSummedPlainly) {
    std::string head(54, '\0');
    head.replace(8, 4, "\xB1\xB0\xAF\xBA");  // a whole-font checksum adjustment
    head.replace(12, 4, "\x5F\x0F\x3C\xF5");
    std::string f = fw::fonts::fontFile(std::vector<TableBytes>{{tag("head"), head}, {tag("cmap"), kCmap}});
    auto r = records(f);
    ASSERT_EQ(r[1].tag, "head");
    EXPECT_EQ(f.substr(r[1].offset, 54), head);
    EXPECT_EQ(r[1].checksum, 0xB1B0AFBAu + 0x5F0F3CF5u);
}

TEST(FontFile, SignatureLeftOutAndNotCounted) {
    std::string f = fw::fonts::fontFile(
        std::vector<TableBytes>{{tag("DSIG"), "signature"}, {tag("head"), kHead}, {tag("cmap"), kCmap}});
    EXPECT_EQ(be16(f, 4), 2u);
    EXPECT_EQ(be16(f, 6), 32u);
    EXPECT_EQ(f.find("signature"), std::string::npos);
    EXPECT_EQ(f.size(), 12u + 32 + 56 + 12);
}

TEST(FontRebuild, RefusalsInTheirOrder) {
    auto base = [] {
        MemoryFace face;
        face.add("head", kHead).add("cmap", kCmap).add("fvar", "fvar");
        face.axisList = {{tag("wght"), 400}, {tag("wdth"), 100}};
        return face;
    };
    {
        MemoryFace none;
        EXPECT_EQ(rebuildWords(none), "\u201CMemory\u201D can't be read.");
    }
    {
        MemoryFace noCmap;
        noCmap.add("head", kHead).add("glyf", "glyf");
        EXPECT_EQ(rebuildWords(noCmap), "\u201CMemory\u201D can't be drawn here.");
    }
    {
        // A listed head that the service won't hand over counts as missing.
        MemoryFace face = base();
        face.refused = {tag("head")};
        EXPECT_EQ(rebuildWords(face), "\u201CMemory\u201D can't be drawn here.");
    }
    {
        // Missing cmap comes before a face away from its default and before size.
        MemoryFace face;
        face.add("head", kHead).add("fvar", "fvar").declare("glyf", 50'000'000);
        face.at = {{tag("wght"), 700}};
        face.axisList = {{tag("wght"), 400}};
        EXPECT_EQ(rebuildWords(face), "\u201CMemory\u201D can't be drawn here.");
        face.add("cmap", kCmap);
        EXPECT_EQ(rebuildWords(face), "\u201CMemory\u201D is one face of a variable font, which the panel can't draw.");
        face.at = {{tag("wght"), 400}};
        EXPECT_EQ(rebuildWords(face), "\u201CMemory\u201D is too big to draw in the panel.");
        EXPECT_EQ(face.copies, 0) << "refused before anything is copied";
    }
}

TEST(FontRebuild, VariableFacesWithinTolerance) {
    struct Case {
        std::map<std::uint32_t, double> at;
        bool refused;
    };
    const Case cases[] = {
        {{}, false},                                         // no current variation
        {{{tag("wght"), 400.0009}}, false},                  // within 0.001
        {{{tag("wght"), 399.9989}}, true},                   // beyond it
        {{{tag("wdth"), 75}}, true},                         // any axis counts
        {{{tag("opsz"), 32}}, false},                        // a value with no axis is passed over
        {{{tag("wght"), 400}, {tag("wdth"), 100}}, false},   // the default instance
    };
    for (const auto& c : cases) {
        MemoryFace face;
        face.add("head", kHead).add("cmap", kCmap).add("fvar", "fvar");
        face.axisList = {{tag("wght"), 400}, {tag("wdth"), 100}};
        face.at = c.at;
        EXPECT_EQ(!rebuildWords(face).empty(), c.refused) << (c.at.empty() ? 0 : c.at.begin()->second);
    }
    // Without an "fvar" table nothing is asked about variation.
    MemoryFace plain;
    plain.add("head", kHead).add("cmap", kCmap);
    plain.axisList = {{tag("wght"), 400}};
    plain.at = {{tag("wght"), 900}};
    EXPECT_EQ(rebuildWords(plain), "");
}

TEST(FontRebuild, TablesTheServiceWithholdsAreLeftOut) {
    MemoryFace face;
    face.add("head", kHead).add("kern", "kern").add("cmap", kCmap).add("DSIG", "sig!");
    face.refused = {tag("kern")};
    std::string f(fw::fonts::rebuild(face, "Memory").view());
    auto r = records(f);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tag, "cmap");
    EXPECT_EQ(r[1].tag, "head");
    EXPECT_EQ(f, fw::fonts::fontFile(std::vector<TableBytes>{{tag("head"), kHead}, {tag("cmap"), kCmap}}));
}

TEST(FontRebuild, ManyWithheldTablesAreFoundInOnePass) {
    // A face listing thousands of tables it won't hand over (FreeType withholds
    // every empty one) is written once: each table is asked for a bounded
    // number of times, not once per table left out before it.
    MemoryFace face;
    face.add("head", kHead).add("cmap", kCmap).add("glyf", std::string(1000, 'g'));
    for (std::uint32_t i = 0; i < 4000; ++i) {
        face.entries.push_back({0x41414141 + i, "", {}});
        face.refused.insert(0x41414141 + i);
    }
    std::string f(fw::fonts::rebuild(face, "Memory").view());
    EXPECT_EQ(records(f).size(), 3u);
    EXPECT_LT(face.copies, 3 * static_cast<int>(face.entries.size()));
}

TEST(FontRebuild, SizeLimitCountsPaddedTables) {
    // head (54 -> 56) + cmap (12) + the rest: the limit is 41,943,039 bytes of
    // padded tables, so 41,943,036 passes and one byte more (padded to
    // 41,943,040) does not.
    const std::uint32_t room = 41'943'036 - 56 - 12;
    MemoryFace fits;
    fits.add("head", kHead).add("cmap", kCmap).declare("glyf", room);
    EXPECT_EQ(fw::fonts::rebuild(fits, "Memory").size(), 12u + 16 * 3 + 41'943'036);
    MemoryFace over;
    over.add("head", kHead).add("cmap", kCmap).declare("glyf", room + 1);
    EXPECT_EQ(rebuildWords(over), "\u201CMemory\u201D is too big to draw in the panel.");
}

TEST(FontRebuild, MoreTablesThanADirectoryHolds) {
    MemoryFace face;
    face.add("head", kHead).add("cmap", kCmap);
    for (std::uint32_t i = 0; face.entries.size() <= fw::fonts::kMaxTables; ++i) face.entries.push_back({0x30303030 + i, "", {}});
    EXPECT_EQ(rebuildWords(face), "\u201CMemory\u201D can't be drawn here.");
}

TEST(FontRebuild, TextIsTheFileInBase64) {
    // Header lengths of each remainder by 3 (12 + 16 n), tables longer than the
    // pieces the text is made from, lengths of each remainder by 4, an empty one.
    std::mt19937 random(7);
    auto bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(random());
        return s;
    };
    for (int extra = 0; extra < 3; ++extra) {
        MemoryFace face;
        face.add("head", bytes(54)).add("cmap", bytes(200'003)).add("glyf", bytes(65'536)).add("loca", bytes(131'073));
        face.add("name", "");
        for (int i = 0; i < extra; ++i) face.add(i ? "post" : "hmtx", bytes(3 + i));
        std::string file(fw::fonts::rebuild(face, "Memory").view());
        EXPECT_EQ(fw::fonts::rebuildBase64(face, "Memory"), fw::base64(file)) << extra;
    }
    // A withheld table is left out of the text as out of the file.
    MemoryFace face;
    face.add("head", kHead).add("kern", bytes(70'000)).add("cmap", kCmap);
    face.refused = {tag("kern")};
    EXPECT_EQ(fw::fonts::rebuildBase64(face, "Memory"), fw::base64(fw::fonts::rebuild(face, "Memory").view()));
}

TEST(FontRebuild, FileThatChangesWhileReadIsRefused) {
    MemoryFace face;
    face.add("head", kHead).add("kern", "kern").add("cmap", kCmap);
    face.unreadable = {tag("kern")};
    EXPECT_EQ(rebuildWords(face), "\u201CMemory\u201D can't be read.");
    try {
        fw::fonts::rebuildBase64(face, "Memory");
        ADD_FAILURE();
    } catch (const fw::Fail& f) {
        EXPECT_EQ(f.words, "\u201CMemory\u201D can't be read.");
    }
}
