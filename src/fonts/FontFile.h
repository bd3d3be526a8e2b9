#pragma once
// The rebuilt font file: a self-contained OpenType/TrueType file (sfnt) made
// from a face's tables. Header, one record per table sorted by tag, then the
// tables, each padded with zeros to a multiple of four bytes. The tables are
// copied as they are: no checksum adjustment, the "head" table unchanged.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FontTag.h"
#include "platform/Fonts.h"

namespace fw::fonts {

using platform::tag;

// A table directory holds at most this many records (searchRange fits in 16 bits).
inline constexpr std::size_t kMaxTables = 4095;

// Where each table goes in the file.
struct FontLayout {
    struct Placed {
        std::uint32_t tag;
        std::uint32_t length;  // without padding
        std::uint64_t offset;  // from the start of the file
    };
    std::vector<Placed> tables;  // ascending by tag
    std::uint64_t tableBytes = 0;  // the tables' lengths, each rounded up to a multiple of 4

    bool has(std::uint32_t t) const;
    std::uint64_t size() const { return 12 + 16 * tables.size() + tableBytes; }
};

// The layout of the tables `listed`, without "DSIG" and without a tag listed
// a second time.
FontLayout layOut(std::span<const platform::FontFace::Table> listed);

// Copies the bytes [from, from + out.size()) of the table `tag` into `out`.
using CopyTable = std::function<platform::FontFace::Copy(std::uint32_t tag, std::uint64_t from, std::span<char> out)>;

// Why a file couldn't be written whole: the first table not copied, and what
// the copy said (withheld or unreadable).
struct Stopped {
    std::uint32_t tag;
    platform::FontFace::Copy why;
};

// Writes the file laid out by `layout` into `out` (exactly layout.size()
// bytes, at most kMaxTables tables): header, records, and each table filled
// in place by `copy`, then padded. Returns nothing when the file is whole.
std::optional<Stopped> writeFont(const FontLayout& layout, std::span<char> out, const CopyTable& copy);

// The same file as Base64 text, appended to `out` (empty, and reserved here
// at the text's final length). The tables are copied a piece at a time into
// a small buffer, summed and encoded from there, so each byte of a table is
// read from the font once and only the text is written out in full.
std::optional<Stopped> writeFontBase64(const FontLayout& layout, std::string& out, const CopyTable& copy);

// A rebuilt file's bytes, in memory that is written once (never cleared first).
class FontBytes {
public:
    explicit FontBytes(std::size_t size);
    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// The file made of tables held in memory.
struct TableBytes {
    std::uint32_t tag;
    std::string_view bytes;
};
std::string fontFile(std::span<const TableBytes> tables);

}  // namespace fw::fonts
