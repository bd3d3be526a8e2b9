#include "platform/linux/SfntDirectory.h"

#include <algorithm>

#include "platform/FontTag.h"

namespace fw::platform {
namespace {

std::uint32_t be16(const char* p) { return std::uint32_t(std::uint8_t(p[0])) << 8 | std::uint8_t(p[1]); }
std::uint32_t be32(const char* p) { return be16(p) << 16 | be16(p + 2); }

// The outline formats read here; anything else is left to FreeType.
bool plainVersion(std::uint32_t v) { return v == 0x00010000 || v == tag("OTTO") || v == tag("true"); }

}  // namespace

SfntDirectory readSfntDirectory(std::uint64_t size, unsigned face, const ReadAt& read) {
    using Kind = SfntDirectory::Kind;
    SfntDirectory out;
    char head[12];
    if (size < 12 || !read(0, head)) {
        out.kind = size >= 4 ? Kind::other : Kind::broken;
        return out;
    }
    std::uint64_t start = 0;
    if (be32(head) == tag("ttcf")) {
        const std::uint64_t faces = be32(head + 8);
        // Each face needs at least its 4-byte offset and a 28-byte directory
        // of one table: a count beyond that is no collection.
        if (faces == 0 || faces > size / 32 || face >= faces) return out.kind = Kind::broken, out;
        char at[4];
        if (!read(12 + 4 * std::uint64_t{face}, at)) return out.kind = Kind::broken, out;
        start = be32(at);
        if (start > size - 12 || !read(start, head)) return out.kind = Kind::broken, out;
    } else if (face != 0) {
        return plainVersion(be32(head)) ? (out.kind = Kind::broken, out) : out;
    }
    const std::uint32_t version = be32(head);
    if (!plainVersion(version)) return out;
    // TrueType directories are read as far as the file goes; CFF ones must be whole.
    std::uint64_t count = be16(head + 4);
    const std::uint64_t room = (size - start - 12) / 16;
    if (count > room) {
        if (version == tag("OTTO")) return out.kind = Kind::broken, out;
        count = room;
    }
    if (count == 0) return out.kind = Kind::broken, out;
    std::vector<char> records(count * 16);
    if (!read(start + 12, records)) return out.kind = Kind::broken, out;
    bool head_ = false, sing = false, meta = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const char* r = records.data() + 16 * i;
        SfntDirectory::Table t{be32(r), be32(r + 8), be32(r + 12)};
        if (t.offset > size) continue;
        if (t.length > size - t.offset) {
            if (t.tag != tag("hmtx") && t.tag != tag("vmtx")) continue;
            t.length = static_cast<std::uint32_t>((size - t.offset) & ~std::uint64_t{3});
        }
        if (version != tag("OTTO")) {
            // A TrueType face needs a header of the full size (or SING and
            // META in its place).
            if (t.tag == tag("head") || t.tag == tag("bhed")) {
                if (be32(r + 12) < 0x36) {
                    out.tables.clear();
                    return out.kind = Kind::broken, out;
                }
                head_ = true;
            }
            sing = sing || t.tag == tag("SING");
            meta = meta || t.tag == tag("META");
        }
        if (std::none_of(out.tables.begin(), out.tables.end(), [&](const auto& seen) { return seen.tag == t.tag; }))
            out.tables.push_back(t);
    }
    if (out.tables.empty() || (version != tag("OTTO") && !head_ && !(sing && meta))) {
        out.tables.clear();
        return out.kind = Kind::broken, out;
    }
    out.kind = Kind::tables;
    return out;
}

}  // namespace fw::platform
