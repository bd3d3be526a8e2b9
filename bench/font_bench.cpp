// fontData against the physical limit of reading the same tables.
//   data/*          fontData's whole work for a name: the lookup, reading the
//                   face's table directory and tables from the font file,
//                   summing them and writing the rebuilt file's Base64 text
//                   (src/fonts/FontCalls.cpp).
//   tables/*        FreeType's own table loads alone (FT_Load_Sfnt_Table of
//                   every table of the same face, already open, into new memory).
//   open+tables/*   the same with FT_New_Face for each face.
//   read/*, text/*  the two halves of data/* that no rebuilding removes: the
//                   tables read from the file with pread through a buffer of
//                   64 KiB, and a fresh text of the Base64 length written in
//                   pieces of 4 KiB (the answer's memory, new for each call).
// "all" is every installed face that fontData writes (each name once), "cjk"
// the largest face of the Noto CJK collections. Figures are in README.md.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/Base64.h"
#include "bridge/Fail.h"
#include "fonts/FontCalls.h"
#include "platform/Machine.h"
#include "platform/linux/FontconfigFonts.h"
#include "platform/linux/SfntDirectory.h"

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

void readTables(benchmark::State& state, const std::string& which) {
    auto faces = pick(which);
    auto buffer = std::make_unique_for_overwrite<char[]>(64 * 1024);
    for (auto _ : state)
        for (const auto& f : faces) {
            int fd = ::open(f.where.file.c_str(), O_RDONLY | O_CLOEXEC);
            auto at = [fd](std::uint64_t offset, std::span<char> out) {
                return ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(out.size());
            };
            struct stat st {};
            fstat(fd, &st);
            auto dir = fw::platform::readSfntDirectory(st.st_size, f.where.index & 0xFFFF, at);
            for (const auto& t : dir.tables)
                for (std::uint64_t from = 0; from < t.length; from += 64 * 1024)
                    at(t.offset + from, {buffer.get(), std::min<std::uint64_t>(64 * 1024, t.length - from)});
            ::close(fd);
        }
    bytesPerSecond(state, faces);
}

void freshText(benchmark::State& state, const std::string& which) {
    auto faces = pick(which);
    char piece[4096];
    std::memset(piece, 'A', sizeof piece);
    for (auto _ : state)
        for (const auto& f : faces) {
            std::string text;
            text.reserve(fw::base64Length(f.bytes));
            fw::platform::preferLargePages(text.data(), text.capacity());
            while (text.size() + sizeof piece <= text.capacity()) text.append(piece, sizeof piece);
            benchmark::DoNotOptimize(text.data());
        }
    bytesPerSecond(state, faces);
}

}  // namespace

BENCHMARK_CAPTURE(data, all, std::string("all"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tables, all, std::string("all"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openTables, all, std::string("all"))->Name("open+tables/all")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(data, cjk, std::string("cjk"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tables, cjk, std::string("cjk"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openTables, cjk, std::string("cjk"))->Name("open+tables/cjk")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(readTables, all, std::string("all"))->Name("read/all")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(freshText, all, std::string("all"))->Name("text/all")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(readTables, cjk, std::string("cjk"))->Name("read/cjk")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(freshText, cjk, std::string("cjk"))->Name("text/cjk")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
