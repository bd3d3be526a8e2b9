// The table directory reader on hostile font files: the first byte picks the
// face of a collection, the rest is the file. Whatever the bytes, the reader
// reads only inside the file and every table it lists lies inside it. And
// since it takes records the way FreeType does, wherever FreeType opens the
// same face of the same bytes as an sfnt font, the reader lists the tables
// FreeType lists: the same tags, in the same order, of the same lengths.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/linux/SfntDirectory.h"

namespace {

using fw::platform::SfntDirectory;

FT_Library library = nullptr;

struct Listed {
    std::uint32_t tag, length;
};

void print(const char* who, const std::vector<Listed>& tables) {
    std::fprintf(stderr, "%s (%zu):", who, tables.size());
    for (const auto& t : tables)
        std::fprintf(stderr, " %c%c%c%c/%u", char(t.tag >> 24), char(t.tag >> 16), char(t.tag >> 8), char(t.tag),
                     t.length);
    std::fprintf(stderr, "\n");
}

// FreeType's list of the face's tables; nothing when FreeType doesn't open
// the face as an sfnt font.
std::optional<std::vector<Listed>> freeTypeTables(const std::uint8_t* file, std::size_t size, unsigned face) {
    FT_Face ft = nullptr;
    if (FT_New_Memory_Face(library, file, static_cast<FT_Long>(size), static_cast<FT_Long>(face), &ft)) return {};
    std::optional<std::vector<Listed>> out;
    FT_ULong count = 0;
    if (FT_IS_SFNT(ft) && FT_Sfnt_Table_Info(ft, 0, nullptr, &count) == 0) {
        out.emplace();
        for (FT_UInt i = 0; i < count; ++i) {
            FT_ULong tag = 0, length = 0;
            if (FT_Sfnt_Table_Info(ft, i, &tag, &length) != 0) std::abort();
            out->push_back({static_cast<std::uint32_t>(tag), static_cast<std::uint32_t>(length)});
        }
    }
    FT_Done_Face(ft);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (FT_Init_FreeType(&library)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned face = data[0] % 4;
    const char* file = reinterpret_cast<const char*>(data + 1);
    const std::uint64_t length = size - 1;
    auto read = [&](std::uint64_t offset, std::span<char> out) {
        if (offset > length || out.size() > length - offset) return false;
        std::memcpy(out.data(), file + offset, out.size());
        return true;
    };
    auto dir = fw::platform::readSfntDirectory(length, face, read);
    if (dir.kind != SfntDirectory::Kind::tables && !dir.tables.empty()) std::abort();
    for (const auto& t : dir.tables)
        if (std::uint64_t(t.offset) + t.length > length) std::abort();

    // Other formats (WOFF, Type 1, bitmap fonts...) are FreeType's alone.
    if (dir.kind == SfntDirectory::Kind::other) return 0;
    auto theirs = freeTypeTables(data + 1, length, face);
    if (!theirs) return 0;
    std::vector<Listed> ours;
    for (const auto& t : dir.tables) ours.push_back({t.tag, t.length});
    const bool same = ours.size() == theirs->size() &&
                      std::equal(ours.begin(), ours.end(), theirs->begin(), [](const Listed& a, const Listed& b) {
                          return a.tag == b.tag && a.length == b.length;
                      });
    if (!same) {
        std::fprintf(stderr, "face %u: the directory reader and FreeType list different tables\n", face);
        print("ours", ours);
        print("FreeType's", *theirs);
        std::abort();
    }
    return 0;
}
