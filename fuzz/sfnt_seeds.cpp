// Writes the seed inputs for sfnt_fuzz into the folder given as argument: the
// start of installed font files (a TrueType font, a collection, a CFF and a
// variable font where present), a few directories made by hand, and whole
// TrueType fonts of one empty glyph small enough to fuzz, which FreeType
// opens: plain, in a collection, with metrics cut at the end of the file, with
// a table listed twice and one past the end. The first byte of each is the
// face number.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string be16(std::uint32_t v) { return {char(v >> 8), char(v)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

using Tables = std::vector<std::pair<std::string, std::string>>;

// The tables of a TrueType font of one empty glyph.
Tables oneGlyph() {
    const std::string head = be32(0x00010000) + be32(0x00010000) + be32(0) + be32(0x5F0F3CF5) + be16(0) +
                             be16(1000) + zeros(16) + be16(0) + be16(0) + be16(500) + be16(800) + be16(0) +
                             be16(8) + be16(2) + be16(0) + be16(0);
    const std::string hhea = be32(0x00010000) + be16(800) + be16(0x10000 - 200) + be16(0) + be16(500) + zeros(6) +
                             be16(1) + be16(0) + zeros(10) + be16(0) + be16(1);
    const std::string maxp = be32(0x00010000) + be16(1) + zeros(26);
    const std::string post = be32(0x00030000) + zeros(28);
    const std::string vhea = be32(0x00011000) + be16(500) + be16(0x10000 - 500) + be16(0) + be16(1000) + zeros(6) +
                             be16(1) + be16(0) + zeros(10) + be16(0) + be16(1);
    return {{"cmap", be16(0) + be16(0)},
            {"glyf", ""},
            {"head", head},
            {"hhea", hhea},
            {"hmtx", be16(500) + be16(0)},
            {"loca", be16(0) + be16(0)},
            {"maxp", maxp},
            {"name", be16(0) + be16(0) + be16(6)},
            {"post", post},
            {"vhea", vhea},
            {"vmtx", be16(1000) + be16(0)}};
}

// The font file of `tables` in this order, its offsets counted from `base`
// (where the font starts in a collection). `records` adds directory records
// of its own (tag, offset, length) after the tables'.
std::string font(const Tables& tables, std::uint32_t base = 0,
                 const std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>>& records = {}) {
    const auto count = static_cast<std::uint32_t>(tables.size() + records.size());
    std::string dir = be32(0x00010000) + be16(count) + be16(16) + be16(0) + be16(0);
    std::string data;
    std::uint32_t at = base + 12 + 16 * count;
    for (const auto& [tag, bytes] : tables) {
        dir += tag + be32(0) + be32(at + static_cast<std::uint32_t>(data.size())) +
               be32(static_cast<std::uint32_t>(bytes.size()));
        data += bytes;
        data.resize((data.size() + 3) & ~std::size_t{3}, '\0');
    }
    for (const auto& [tag, where] : records) dir += tag + be32(0) + be32(where.first) + be32(where.second);
    return dir + data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: sfnt_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto put = [&](const std::string& name, char face, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << face << bytes;
    };
    const char* installed[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/truetype/inter-vf/Inter.var.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed-Bold.ttf",
    };
    int n = 0;
    for (const char* path : installed) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::string head(4000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        put("installed" + std::to_string(n), static_cast<char>(n % 2), head);
        ++n;
    }
    // One table, one past the end, one cut; a collection naming a face far away.
    std::string plain("\x00\x01\x00\x00\x00\x02\x00\x20\x00\x01\x00\x00", 12);
    plain += std::string("head\x00\x00\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x36", 16);
    plain += std::string("hmtx\x00\x00\x00\x00\x00\x00\x00\x40\x00\x01\x00\x00", 16);
    plain.resize(0x70, 'x');
    put("plain", 0, plain);
    put("collection", 1, std::string("ttcf\x00\x01\x00\x00\x00\x00\x00\x02\x00\x00\x00\x14\xff\xff\xff\xf0", 20) + plain);

    // Whole small fonts.
    const Tables tables = oneGlyph();
    const std::string whole = font(tables);
    put("glyph", 0, whole);
    // A collection of two faces: a font at 20, the same at its end.
    const std::string first = font(tables, 20);
    put("glyph-collection", 1,
        "ttcf" + be32(0x00010000) + be32(2) + be32(20) + be32(20 + static_cast<std::uint32_t>(first.size())) + first +
            font(tables, 20 + static_cast<std::uint32_t>(first.size())));
    // Metrics last, running past the end of the file: cut, not left out.
    Tables metricsLast = tables;
    for (const char* tag : {"hmtx", "vmtx"}) {
        auto it = std::find_if(metricsLast.begin(), metricsLast.end(), [&](const auto& t) { return t.first == tag; });
        auto table = *it;
        metricsLast.erase(it);
        table.second += zeros(40);
        metricsLast.push_back(table);
        std::string cut = font(metricsLast);
        put(std::string("glyph-cut-") + tag, 0, cut.substr(0, cut.size() - 30));
    }
    // A table listed twice (the first counts) and one that starts past the end.
    put("glyph-twice", 0, font(tables, 0, {{"head", {12, 60}}, {"kern", {1u << 20, 4}}}));
    return 0;
}
