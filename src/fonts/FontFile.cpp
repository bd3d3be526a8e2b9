#include "fonts/FontFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bridge/Base64.h"
#include "platform/Machine.h"

namespace fw::fonts {
namespace {

std::uint64_t padded(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

void put16(char* p, std::uint32_t v) {
    p[0] = char(v >> 8);
    p[1] = char(v);
}

void put32(char* p, std::uint32_t v) {
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

// The sum of big-endian 32-bit words over `n` bytes (a multiple of 4).
std::uint32_t checksumNarrow(const char* p, std::uint64_t n) {
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < n; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, p + i, 4);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        sum += w;
    }
    return sum;
}

#if defined(__x86_64__)
// Eight words at a time: byte order turned in each 32-bit lane, lanes added
// (wrapping, as the sum is modulo 2^32).
__attribute__((target("avx2"))) std::uint32_t checksumWide(const char* p, std::uint64_t n) {
    const __m256i turn = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                          3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    __m256i sums = _mm256_setzero_si256();
    std::uint64_t i = 0;
    for (; i + 32 <= n; i += 32)
        sums = _mm256_add_epi32(sums, _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), turn));
    std::uint32_t lanes[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), sums);
    std::uint32_t sum = checksumNarrow(p + i, n - i);
    for (auto lane : lanes) sum += lane;
    return sum;
}
#endif

std::uint32_t checksum(const char* p, std::uint64_t n) {
#if defined(__x86_64__)
    if (platform::hasAvx2()) return checksumWide(p, n);
#endif
    return checksumNarrow(p, n);
}

}  // namespace

FontBytes::FontBytes(std::size_t size) : bytes_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {
    platform::preferLargePages(bytes_.get(), size);
}

bool FontLayout::has(std::uint32_t t) const {
    return std::any_of(tables.begin(), tables.end(), [t](const Placed& p) { return p.tag == t; });
}

FontLayout layOut(std::span<const platform::FontFace::Table> listed) {
    FontLayout layout;
    for (const auto& t : listed)
        if (t.tag != tag("DSIG") && !layout.has(t.tag)) layout.tables.push_back({t.tag, t.length, 0});
    std::sort(layout.tables.begin(), layout.tables.end(),
              [](const auto& a, const auto& b) { return a.tag < b.tag; });
    std::uint64_t offset = 12 + 16 * layout.tables.size();
    for (auto& t : layout.tables) {
        t.offset = offset;
        offset += padded(t.length);
    }
    layout.tableBytes = offset - (12 + 16 * layout.tables.size());
    return layout;
}

namespace {

using platform::FontFace;

// Where a file's bytes go. The table data comes first, piece by piece in file
// order; the header and records, which carry the tables' sums, come last.
class Sink {
public:
    virtual ~Sink() = default;
    // The most table bytes taken at once: a multiple of 4.
    virtual std::uint64_t pieceLimit() const = 0;
    // The header and records as they will be, but with zero sums.
    virtual void start(std::string_view head) = 0;
    // Memory for the next `n` bytes of table data, written before commit(n).
    virtual char* room(std::uint64_t n) = 0;
    virtual void commit(std::uint64_t n) = 0;
    // The header and records with the sums.
    virtual void finish(std::string_view head) = 0;
};

// The header and the table records, the sums left at zero.
std::string headOf(const FontLayout& layout) {
    const std::uint32_t n = static_cast<std::uint32_t>(layout.tables.size());
    std::string head(12 + 16 * std::size_t{n}, '\0');
    char* file = head.data();
    const bool cff = layout.has(tag("CFF ")) || layout.has(tag("CFF2"));
    std::uint32_t p = n ? std::bit_floor(n) : 0;
    put32(file, cff ? tag("OTTO") : 0x00010000);
    put16(file + 4, n);
    put16(file + 6, 16 * p);
    put16(file + 8, p ? std::countr_zero(p) : 0);
    put16(file + 10, n * 16 - 16 * p);
    char* record = file + 12;
    for (const auto& t : layout.tables) {
        put32(record, t.tag);
        put32(record + 8, static_cast<std::uint32_t>(t.offset));
        put32(record + 12, t.length);
        record += 16;
    }
    return head;
}

// Each table copied by `copy` into the sink's room, padded and summed.
std::optional<Stopped> writeTables(const FontLayout& layout, Sink& sink, const CopyTable& copy) {
    std::string head = headOf(layout);
    sink.start(head);
    char* sum = head.data() + 12 + 4;
    for (const auto& t : layout.tables) {
        const std::uint64_t whole = padded(t.length);
        std::uint32_t total = 0;
        std::uint64_t at = 0;
        // An empty table is asked for too: the face may withhold it.
        do {
            const std::uint64_t n = std::min(sink.pieceLimit(), whole - at);
            const std::uint64_t bytes = std::min<std::uint64_t>(n, t.length - at);
            char* piece = sink.room(n);
            if (auto why = copy(t.tag, at, {piece, bytes}); why != FontFace::Copy::done) return Stopped{t.tag, why};
            std::memset(piece + bytes, 0, n - bytes);
            total += checksum(piece, n);
            sink.commit(n);
            at += n;
        } while (at < whole);
        put32(sum, total);
        sum += 16;
    }
    sink.finish(head);
    return std::nullopt;
}

// The file's bytes in place: each table copied whole where it goes.
class FileSink final : public Sink {
public:
    explicit FileSink(char* file) : file_(file) {}
    std::uint64_t pieceLimit() const override { return std::numeric_limits<std::uint64_t>::max() & ~std::uint64_t{3}; }
    void start(std::string_view head) override { at_ = file_ + head.size(); }
    char* room(std::uint64_t) override { return at_; }
    void commit(std::uint64_t n) override { at_ += n; }
    void finish(std::string_view head) override { std::memcpy(file_, head.data(), head.size()); }

private:
    char* file_;
    char* at_ = nullptr;
};

// The file's Base64 text. Table bytes pass through a buffer small enough to
// stay in the processor's cache while they are summed and encoded. The header
// is encoded last into the room left for it at the start of the text, which
// holds whole groups of 3 bytes; the header's last 1 or 2 bytes (the end of
// the last record's length, known from the start) begin the table data's
// groups.
class TextSink final : public Sink {
public:
    static constexpr std::uint64_t kPiece = 64 * 1024;

    TextSink(std::string& out, std::uint64_t fileSize) : out_(out), fileSize_(fileSize) {}
    std::uint64_t pieceLimit() const override { return kPiece; }
    void start(std::string_view head) override {
        out_.clear();
        out_.reserve(base64Length(fileSize_));
        platform::preferLargePages(out_.data(), out_.capacity());
        headGroups_ = head.size() / 3 * 3;
        out_.append(headGroups_ / 3 * 4, '=');
        carried_ = head.size() - headGroups_;
        std::memcpy(buffer_.get(), head.data() + headGroups_, carried_);
    }
    char* room(std::uint64_t) override { return buffer_.get() + carried_; }
    void commit(std::uint64_t n) override {
        const std::size_t held = carried_ + n, groups = held / 3 * 3;
        base64Append(out_, {buffer_.get(), groups});
        carried_ = held - groups;
        std::memmove(buffer_.get(), buffer_.get() + groups, carried_);
    }
    void finish(std::string_view head) override {
        base64Append(out_, {buffer_.get(), carried_});
        std::string text;
        base64Append(text, head.substr(0, headGroups_));
        std::memcpy(out_.data(), text.data(), text.size());
    }

private:
    std::string& out_;
    std::uint64_t fileSize_;
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kPiece + 2);
    std::size_t headGroups_ = 0, carried_ = 0;
};

}  // namespace

std::optional<Stopped> writeFont(const FontLayout& layout, std::span<char> out, const CopyTable& copy) {
    FileSink sink(out.data());
    return writeTables(layout, sink, copy);
}

std::optional<Stopped> writeFontBase64(const FontLayout& layout, std::string& out, const CopyTable& copy) {
    TextSink sink(out, layout.size());
    return writeTables(layout, sink, copy);
}

std::string fontFile(std::span<const TableBytes> tables) {
    std::vector<platform::FontFace::Table> listed;
    for (const auto& t : tables) listed.push_back({t.tag, static_cast<std::uint32_t>(t.bytes.size())});
    FontLayout layout = layOut(listed);
    std::string out(layout.size(), '\0');
    writeFont(layout, out, [&](std::uint32_t tag, std::uint64_t from, std::span<char> to) {
        auto it = std::find_if(tables.begin(), tables.end(), [tag](const TableBytes& t) { return t.tag == tag; });
        std::memcpy(to.data(), it->bytes.data() + from, to.size());
        return platform::FontFace::Copy::done;
    });
    return out;
}

}  // namespace fw::fonts
