#pragma once
// The table directory of one face of an OpenType/TrueType font file (sfnt),
// read from the file itself: a plain font's offset table, or a collection's
// 'ttcf' header and then the chosen face's offset table. Records are taken
// the way FreeType takes them, so a face lists the same tables either way:
// a record that starts past the end of the file is passed over, one that runs
// past it too ('hmtx' and 'vmtx' excepted: those are cut at the end of the
// file, to a multiple of 4), and of records with the same tag the first counts.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace fw::platform {

struct SfntDirectory {
    enum class Kind {
        tables,  // the face's tables are below
        broken,  // an sfnt file whose directory can't be used: no tables
        other,   // not a plain sfnt file or collection (WOFF, Type 1, bitmap fonts...)
    };
    struct Table {
        std::uint32_t tag;
        std::uint32_t offset;  // from the start of the file
        std::uint32_t length;  // within the file
    };
    Kind kind = Kind::other;
    std::vector<Table> tables;  // in the directory's order
};

// Reads exactly out.size() bytes at `offset` of the file; false when it can't.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<char> out)>;

// The directory of face `face` (a collection's face number; 0 for a plain
// file) of the file of `size` bytes that `read` reads.
SfntDirectory readSfntDirectory(std::uint64_t size, unsigned face, const ReadAt& read);

}  // namespace fw::platform
