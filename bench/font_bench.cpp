// fontData against the physical limit of reading the same tables.
//   data/*          fontData's whole work for a name: the lookup, opening the
//                   face, copying and checking the tables into the rebuilt
//                   file, and its Base64 text (src/fonts/FontCalls.cpp).
//   tables/*        FreeType's own table loads alone (FT_Load_Sfnt_Table of
//                   every table of the same face, already open, into new memory).
//   open+tables/*   the same with FT_New_Face for each face.
// "all" is every installed face that fontData writes (each name once), "cjk"
// the largest face of the Noto CJK collections.
// On the 2-core build machine (54 faces, 595 MB; the CJK face 25.4 MB):
// data/all 265 ms, tables/all 41 ms, open+tables/all 475 ms; data/cjk 19.8 ms,
// tables/cjk 1.35 ms, open+tables/cjk 20.6 ms. Of data/cjk, the Base64 text
// (33.9 MB, written to fresh memory) alone is about 2.6 ms, twice the loads
// from a face held open.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/Fail.h"
#include "fonts/FontCalls.h"
#include "platform/linux/FontconfigFonts.h"

namespace {

using fw::platform::FontconfigFonts;

struct Face {
    std::string name;
    FontconfigFonts::Listed where;
    std::size_t bytes = 0;
};

FontconfigFonts& fonts() {
    static FontconfigFonts f;
    return f;
}

// Every name fontData answers with a file, each once, with the face it reads.
const std::vector<Face>& written() {
    static const std::vector<Face> faces = [] {
        std::vector<Face> out;
        std::set<std::string> seen;
        for (const auto& l : fonts().listed()) {
            if (l.postscriptName.empty() || !seen.insert(l.postscriptName).second) continue;
            try {
                auto data = fw::fonts::faceData(fonts(), l.postscriptName);
                out.push_back({l.postscriptName, *fonts().locate(l.postscriptName), data["b64"].get_ref<const std::string&>().size() / 4 * 3});
            } catch (const fw::Fail&) {
            }
        }
        return out;
    }();
    return faces;
}

std::vector<Face> pick(const std::string& which) {
    if (which == "all") return written();
    Face largest;
    for (const auto& f : written())
        if (f.name.find("CJK") != std::string::npos && f.bytes > largest.bytes) largest = f;
    return {largest};
}

void bytesPerSecond(benchmark::State& state, const std::vector<Face>& faces) {
    std::size_t bytes = 0;
    for (const auto& f : faces) bytes += f.bytes;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["faces"] = static_cast<double>(faces.size());
    state.counters["MB"] = bytes / 1e6;
}

void data(benchmark::State& state, const std::string& which) {
    auto faces = pick(which);
    for (auto _ : state)
        for (const auto& f : faces) benchmark::DoNotOptimize(fw::fonts::faceData(fonts(), f.name));
    bytesPerSecond(state, faces);
}

struct Open {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit Open(const FontconfigFonts::Listed& l) {
        FT_Init_FreeType(&library);
        FT_New_Face(library, l.file.c_str(), l.index, &face);
    }
    ~Open() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    // Every table into new memory; the bytes read.
    std::size_t load() const {
        FT_ULong count = 0, tag = 0, length = 0, total = 0;
        FT_Sfnt_Table_Info(face, 0, nullptr, &count);
        std::vector<std::pair<FT_ULong, FT_ULong>> tables;
        for (FT_UInt i = 0; i < count; ++i)
            if (FT_Sfnt_Table_Info(face, i, &tag, &length) == 0) {
                tables.emplace_back(tag, length);
                total += length;
            }
        auto memory = std::make_unique_for_overwrite<char[]>(total);
        FT_ULong at = 0;
        for (auto [t, len] : tables) {
            FT_Load_Sfnt_Table(face, t, 0, reinterpret_cast<FT_Byte*>(memory.get() + at), &len);
            at += len;
        }
        benchmark::DoNotOptimize(memory.get());
        return at;
    }
};

void tables(benchmark::State& state, const std::string& which) {
    auto faces = pick(which);
    std::vector<std::unique_ptr<Open>> open;
    for (const auto& f : faces) open.push_back(std::make_unique<Open>(f.where));
    for (auto _ : state)
        for (const auto& o : open) benchmark::DoNotOptimize(o->load());
    bytesPerSecond(state, faces);
}

void openTables(benchmark::State& state, const std::string& which) {
    auto faces = pick(which);
    for (auto _ : state)
        for (const auto& f : faces) benchmark::DoNotOptimize(Open(f.where).load());
    bytesPerSecond(state, faces);
}

}  // namespace

BENCHMARK_CAPTURE(data, all, std::string("all"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tables, all, std::string("all"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openTables, all, std::string("all"))->Name("open+tables/all")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(data, cjk, std::string("cjk"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tables, cjk, std::string("cjk"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openTables, cjk, std::string("cjk"))->Name("open+tables/cjk")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
