#include "fonts/FontFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

std::optional<std::uint32_t> writeFont(const FontLayout& layout, std::span<char> out, const CopyTable& copy) {
    const std::uint32_t n = static_cast<std::uint32_t>(layout.tables.size());
    char* file = out.data();
    const bool cff = layout.has(tag("CFF ")) || layout.has(tag("CFF2"));
    std::uint32_t p = n ? std::bit_floor(n) : 0;
    put32(file, cff ? tag("OTTO") : 0x00010000);
    put16(file + 4, n);
    put16(file + 6, 16 * p);
    put16(file + 8, p ? std::countr_zero(p) : 0);
    put16(file + 10, n * 16 - 16 * p);
    char* record = file + 12;
    for (const auto& t : layout.tables) {
        char* bytes = file + t.offset;
        if (!copy(t.tag, {bytes, t.length})) return t.tag;
        std::memset(bytes + t.length, 0, padded(t.length) - t.length);
        put32(record, t.tag);
        put32(record + 4, checksum(bytes, padded(t.length)));
        put32(record + 8, static_cast<std::uint32_t>(t.offset));
        put32(record + 12, t.length);
        record += 16;
    }
    return std::nullopt;
}

std::string fontFile(std::span<const TableBytes> tables) {
    std::vector<platform::FontFace::Table> listed;
    for (const auto& t : tables) listed.push_back({t.tag, static_cast<std::uint32_t>(t.bytes.size())});
    FontLayout layout = layOut(listed);
    std::string out(layout.size(), '\0');
    writeFont(layout, out, [&](std::uint32_t tag, std::span<char> to) {
        auto it = std::find_if(tables.begin(), tables.end(), [tag](const TableBytes& t) { return t.tag == tag; });
        std::memcpy(to.data(), it->bytes.data(), to.size());
        return true;
    });
    return out;
}

}  // namespace fw::fonts
