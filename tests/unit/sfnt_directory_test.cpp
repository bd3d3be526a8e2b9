// The table directory read from font files made by hand, hostile ones among
// them: what FreeType would list, and no read past the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/linux/SfntDirectory.h"

using fw::platform::readSfntDirectory;
using fw::platform::SfntDirectory;
using Kind = SfntDirectory::Kind;

namespace {

// The casts keep the low 16 bits of v, high byte first; anything above them is dropped.
std::string be16(std::uint32_t v) { return {char(v >> 8), char(v)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

struct Record {
    // Must be four characters, or every later field in the directory shifts.
    std::string tag;
    std::uint32_t offset, length;
};

// An offset table and its records (searchRange and the like left at zero).
std::string directory(std::uint32_t version, const std::vector<Record>& records, std::uint32_t count = ~0u) {
    // The header is 12 bytes: version, count and six zero bytes. Each record adds 16, with a zero
    // checksum after the tag, so two records end at byte 44. The default count stands for the real
    // number of records; another value lets the header announce more than are there.
    std::string d = be32(version) + be16(count == ~0u ? records.size() : count) + std::string(6, '\0');
    for (const auto& r : records) d += r.tag + be32(0) + be32(r.offset) + be32(r.length);
    return d;
}

// Gives the reader an in-memory file through the same callback a real file would use.
SfntDirectory read(const std::string& file, unsigned face = 0) {
    return readSfntDirectory(file.size(), face, [&](std::uint64_t at, std::span<char> out) {
        // Reads past the end fail the test, not only the read.
        EXPECT_LE(at + out.size(), file.size());
        // The first test keeps the subtraction from wrapping below zero, and subtracting instead
        // of adding keeps a huge offset from wrapping past the check.
        if (at > file.size() || out.size() > file.size() - at) return false;
        std::memcpy(out.data(), file.data() + at, out.size());
        return true;
    });
}

std::string listed(const SfntDirectory& d) {
    std::string s;
    // Turns the tag back into its four characters. Each entry ends in a space, which is why the
    // expected strings do too.
    for (const auto& t : d.tables) s += be32(t.tag) + ":" + std::to_string(t.offset) + "+" + std::to_string(t.length) + " ";
    return s;
}

// Stored as big-endian bytes, the second value spells OTTO, the mark of a font with CFF outlines.
constexpr std::uint32_t kTrueType = 0x00010000, kOtto = 0x4F54544F;

}  // namespace

TEST(SfntDirectory, TablesAsFreeTypeListsThem) {
    const std::string body(400, '\x7F');  // the tables' bytes, from offset 100 on
    auto file = [&](std::uint32_t version, std::vector<Record> r) {
        std::string f = directory(version, r);
        // Pads the directory to a fixed 100 bytes. The longest case has four records, 12 + 4 * 16
        // = 76 bytes, so nothing is cut off.
        f.resize(100, '\0');
        return f + body;  // 500 bytes
    };
    struct Case {
        const char* what;
        std::string file;
        Kind kind;
        std::string tables;
    };
    // The file is 500 bytes. A table at 500 with length 0 just fits, one at 501 does not, and 400
    // + 101 ends one byte too far. For hmtx at 483, 17 bytes remain, rounded down to 16. A
    // TrueType face needs a head of at least 54 bytes, while an OTTO face may lack one.
    const Case cases[] = {
        {"plain", file(kTrueType, {{"head", 100, 54}, {"cmap", 156, 10}}), Kind::tables, "head:100+54 cmap:156+10 "},
        {"out of range records passed over",
         file(kTrueType, {{"head", 100, 54}, {"glyf", 501, 0}, {"loca", 400, 101}, {"cmap", 500, 0}}), Kind::tables,
         "head:100+54 cmap:500+0 "},
        {"metrics cut at the end of the file, to a multiple of 4",
         file(kTrueType, {{"head", 100, 54}, {"hmtx", 483, 100}}), Kind::tables, "head:100+54 hmtx:483+16 "},
        {"the first of a tag counts; overlapping tables stand",
         file(kTrueType, {{"head", 100, 54}, {"cmap", 120, 8}, {"cmap", 130, 9}}), Kind::tables,
         "head:100+54 cmap:120+8 "},
        {"a short header", file(kTrueType, {{"head", 100, 53}, {"cmap", 156, 10}}), Kind::broken, ""},
        {"a short header after other tables", file(kTrueType, {{"cmap", 156, 10}, {"head", 100, 53}}), Kind::broken,
         ""},
        {"no header", file(kTrueType, {{"cmap", 156, 10}}), Kind::broken, ""},
        {"CFF faces are taken without", file(kOtto, {{"cmap", 156, 10}}), Kind::tables, "cmap:156+10 "},
        {"no valid record", file(kOtto, {{"cmap", 600, 10}}), Kind::broken, ""},
        {"no tables", file(kOtto, {}), Kind::broken, ""},
        {"other formats are FreeType's", "wOFF" + std::string(60, '\0'), Kind::other, ""},
        {"empty", "", Kind::broken, ""},
    };
    for (const auto& c : cases) {
        auto d = read(c.file);
        EXPECT_EQ(d.kind, c.kind) << c.what;
        EXPECT_EQ(listed(d), c.tables) << c.what;
    }
}

TEST(SfntDirectory, DirectoriesLongerThanTheFile) {
    // 65535 records announced, two present: TrueType reads what is there,
    // CFF refuses the face.
    // What follows reads as records of tables past the end.
    std::string records = directory(kTrueType, {{"head", 44, 54}, {"cmap", 44, 4}}, 0xFFFF);
    // 60 bytes make three more whole records, each with an offset of 0xFFFFFFFF, and then 12
    // bytes, too few for a fourth. None of them may appear in the list.
    records += std::string(60, '\xFF');
    EXPECT_EQ(listed(read(records)), "head:44+54 cmap:44+4 ");
    std::string cff = directory(kOtto, {{"head", 44, 54}, {"cmap", 44, 4}}, 0xFFFF) + std::string(60, '\xFF');
    EXPECT_EQ(read(cff).kind, Kind::broken);
}

TEST(SfntDirectory, CollectionFaces) {
    // Two faces: their directories at 20 and 70, sharing one table.
    std::string f = "ttcf" + be32(0x00010000) + be32(2) + be32(20) + be32(70);
    f += directory(kOtto, {{"cmap", 100, 8}, {"head", 108, 54}});
    // The first directory ends at 20 + 44 = 64; padding to 70 puts the second one where the header
    // says it is.
    f.resize(70);
    f += directory(kTrueType, {{"head", 108, 54}, {"glyf", 100, 8}});
    // Extends the file beyond 108 + 54 = 162, so both faces' tables lie within it.
    f.resize(200, '\0');
    EXPECT_EQ(listed(read(f, 0)), "cmap:100+8 head:108+54 ");
    EXPECT_EQ(listed(read(f, 1)), "head:108+54 glyf:100+8 ");
    // Faces count from zero, so 2 asks for a third.
    EXPECT_EQ(read(f, 2).kind, Kind::broken) << "no third face";
    EXPECT_EQ(read(directory(kTrueType, {{"head", 0, 54}}) + std::string(60, '\0'), 1).kind, Kind::broken)
        << "a plain file has one face";

    struct Case {
        const char* what;
        std::string file;
    };
    // The count 0xFFFFFFFF is the case for wide arithmetic: 12 + 4 * 0xFFFFFFFF cut to 32 bits is
    // 8, which would seem to fit. In the last case the file has 106 bytes and the face starts at
    // 100, leaving 6 of the 12 its offset table needs.
    const Case broken[] = {
        {"no faces", "ttcf" + be32(0x00010000) + be32(0) + std::string(100, '\0')},
        {"more faces than the file can hold", "ttcf" + be32(0x00010000) + be32(0xFFFFFFFF) + std::string(100, '\0')},
        {"a face past the end", "ttcf" + be32(0x00010000) + be32(1) + be32(0xFFFFFFF0) + std::string(100, '\0')},
        {"a face whose offset table runs past the end", "ttcf" + be32(0x00010000) + be32(1) + be32(100) + std::string(90, '\0')},
    };
    for (const auto& c : broken) EXPECT_EQ(read(c.file).kind, Kind::broken) << c.what;
}
