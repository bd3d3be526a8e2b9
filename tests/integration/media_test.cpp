// The media calls against real media that the ffmpeg tool makes once per run.
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#include "bridge/Base64.h"
#include "fakes/Cli.h"
#include "fakes/Fakes.h"
#include "media/Av.h"
#include "media/Envelope.h"

using fw::Json;
using fw::test::Harness;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

void run(const std::string& command) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != 0) throw std::runtime_error("failed: " + command);
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Media made once and kept beside the test program (each test may run as a
// process of its own), and a folder of this process's own for what tests write.
struct Fixtures {
    fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "media-fixtures-2";
    fw::test::TempDir work;
    fs::path clip = dir / "clip.mp4", rotated = dir / "rotated.mp4", song = dir / "song.m4a",
             level = dir / "level.wav", silent = dir / "silent.wav", second = dir / "second.wav",
             longer = dir / "longer.wav", tall = dir / "tall.png", photo = dir / "photo.jpg";
    Fixtures() {
        if (fs::is_directory(dir)) return;
        // Made in a folder of their own and renamed into place whole, so
        // processes running side by side never see half of them.
        fw::test::TempDir fresh;
        auto at = [&](const fs::path& p) { return (fresh / p.filename().string()).string(); };
        const std::string ff = "ffmpeg -nostdin -v error -y ";
        // 2 s of 1080p at 24 frames per second, a key frame every 12 frames.
        run(ff + "-f lavfi -i testsrc2=size=1920x1080:rate=24:duration=2 -c:v libx264 -preset ultrafast -g 12 "
                 "-pix_fmt yuv420p -movflags +faststart " + at(clip));
        // The same pictures stored with a quarter turn for players to apply.
        run(ff + "-i " + at(clip) + " -c copy -metadata:s:v rotate=90 " + at(rotated));
        run(ff + "-f lavfi -i sine=frequency=440:duration=1 -c:a aac " + at(song));
        // 1 s of 48 kHz stereo at a constant 0.5 in both channels.
        run(ff + "-f lavfi -i 'aevalsrc=0.5|0.5:s=48000:d=1' -c:a pcm_f32le " + at(level));
        run(ff + "-f lavfi -i anullsrc=r=48000:cl=stereo -t 1 -c:a pcm_s16le " + at(silent));
        // Exactly 16000 samples at 16 kHz (0.25), and the same with one more (-0.75).
        run(ff + "-f lavfi -i 'aevalsrc=0.25-trunc(n/16000):s=16000:d=2' -af atrim=end_sample=16000 "
                 "-c:a pcm_f32le " + at(second));
        run(ff + "-f lavfi -i 'aevalsrc=0.25-trunc(n/16000):s=16000:d=2' -af atrim=end_sample=16001 "
                 "-c:a pcm_f32le " + at(longer));
        run(ff + "-f lavfi -i color=c=red:s=4x1000,format=rgb24,crop=3:1000:0:0 -frames:v 1 " + at(tall));
        // Fine detail all over, where a coarse scaler shows.
        run(ff + "-f lavfi -i mandelbrot=size=4000x3000 -frames:v 1 -q:v 3 " + at(photo));
        auto made = fresh / "made";
        fs::create_directory(made);
        for (const auto& f : {clip, rotated, song, level, silent, second, longer, tall, photo})
            fs::rename(at(f), made / f.filename());
        std::error_code taken;  // another process was quicker: use its
        fs::rename(made, dir, taken);
    }
};

const Fixtures& fx() {
    static Fixtures f;
    return f;
}

std::string pathOf(const fs::path& p) { return p.string(); }

// A call with time to spare on a busy machine.
fw::Outcome call(Harness& h, const std::string& fn, Json args) {
    std::optional<fw::Outcome> out;
    h.native->receive({{"fn", fn}, {"args", std::move(args)}}, fw::Responder([&](fw::Outcome o) { out = std::move(o); }));
    if (!h.runUntil([&] { return out.has_value(); }, std::chrono::seconds(120))) throw std::runtime_error("no reply");
    return *out;
}

Json value(Harness& h, const std::string& fn, Json args) {
    auto o = call(h, fn, std::move(args));
    EXPECT_TRUE(o.ok) << fn << ": " << o.error;
    return o.value;
}

std::string error(Harness& h, const std::string& fn, Json args) {
    auto o = call(h, fn, std::move(args));
    EXPECT_FALSE(o.ok) << fn << " answered " << o.value.dump().substr(0, 200);
    return o.error;
}

// The pixels of a picture file as 8-bit RGB at `w` × `h`, through the ffmpeg
// tool (fully decoded, then scaled with its Lanczos filter).
std::string rgbOf(const fs::path& picture, int w, int h) {
    auto out = fx().work / (picture.stem().string() + "-" + std::to_string(w) + "x" + std::to_string(h) + ".rgb");
    run("ffmpeg -nostdin -v error -y -i " + picture.string() + " -vf scale=" + std::to_string(w) + ":" +
        std::to_string(h) + ":flags=lanczos -f rawvideo -pix_fmt rgb24 " + out.string());
    return readAll(out);
}

double meanDifference(const std::string& a, const std::string& b) {
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return sum / a.size();
}

std::vector<float> floatsOf(const Json& answer) {
    auto bytes = fw::base64Decode(answer["b64"].get<std::string>());
    EXPECT_TRUE(bytes);
    std::vector<float> out(bytes ? bytes->size() / 4 : 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data() + 4 * i);
        std::uint32_t bits = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::string& png) {
    auto be = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        return int(std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    return png.size() > 24 ? std::pair{be(16), be(20)} : std::pair{0, 0};
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return ~c;
}


// Width, height and 8-bit RGBA pixels of a PNG, through libpng.
struct Decoded {
    int width = 0, height = 0;
    std::string rgba;
};
Decoded pngPixels(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Decoded d;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return d;
    image.format = PNG_FORMAT_RGBA;
    d.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    d.width = static_cast<int>(image.width);
    d.height = static_cast<int>(image.height);
    return d;
}

const char kSolid[] = "\xE0\x80\x20\xFF";

// A picture of one colour (kSolid, opaque) at `w` × `h` written by the ffmpeg
// tool in the format of `ext`.
fs::path solidPicture(const fs::path& dir, int w, int h, const std::string& ext) {
    auto file = dir / (std::to_string(w) + "x" + std::to_string(h) + "." + ext);
    std::string scale = "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=neighbor";
    // GIF's colours come from a palette made for the picture (not a fixed
    // one dithered), so the one colour stays one colour; the source has one
    // frame, as the palette is made at its end.
    if (ext == "gif") scale += ",split[a][b];[a]palettegen[p];[b][p]paletteuse";
    run("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xE08020:s=64x64:d=0.04,format=rgb24 -filter_complex '" + scale +
        "' -frames:v 1 " + (ext == "jpg" ? "-q:v 2 " : "") + file.string());
    return file;
}

// A PNG of 8-bit RGBA `rgba` (`w` × `h`), interlaced (Adam7) or not, written by libpng.
std::string pngOf(const std::string& rgba, int w, int h, bool interlaced) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, std::size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(const_cast<char*>(rgba.data())) + std::size_t(y) * w * 4;
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A JPEG of 64 × 64 grey made by libjpeg-turbo, progressive when asked.
std::string tjJpeg(int samp, bool progressive) {
    std::string rgb(64 * 64 * 3, '\x80');
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int r = tjCompress2(tj, reinterpret_cast<unsigned char*>(rgb.data()), 64, 64 * 3, 64, TJPF_RGB, &out, &size, samp,
                        90, progressive ? TJFLAG_PROGRESSIVE : 0);
    std::string jpeg = r == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

void putBe32(std::string& s, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>(v >> shift));
}

// A PNG chunk with its length and check.
std::string pngChunk(std::string_view type, std::string_view data) {
    std::string c;
    putBe32(c, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type) + std::string(data);
    c += body;
    putBe32(c, crc32(body));
    return c;
}
}  // namespace

TEST(Media, DescribesClipsSoundsAndTurnedClips) {
    Harness h;
    Json clip = value(h, "media", {{"path", pathOf(fx().clip)}});
    EXPECT_EQ(clip, (Json{{"path", pathOf(fx().clip)}, {"duration", 2.0}, {"video", true}, {"width", 1920},
                          {"height", 1080}, {"fps", 24.0}, {"audio", false}}));
    Json turned = value(h, "media", {{"path", pathOf(fx().rotated)}});
    EXPECT_EQ(turned["width"], 1080);
    EXPECT_EQ(turned["height"], 1920);
    Json song = value(h, "media", {{"path", pathOf(fx().song)}});
    EXPECT_EQ(song["video"], false);
    EXPECT_EQ(song["audio"], true);
    EXPECT_FALSE(song.contains("width") || song.contains("height") || song.contains("fps"));
    EXPECT_NEAR(song["duration"].get<double>(), 1.0, 0.05);
    EXPECT_EQ(error(h, "media", {{"path", pathOf(fx().dir / "gone.mp4")}}), "That media isn't on this Mac.");
}

TEST(Media, DisplaySizeTurnsAndRoundsHalvesAway) {
    using fw::media::displaySize;
    const std::array<std::int32_t, 9> identity{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    const std::array<std::int32_t, 9> quarter{0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
    const std::array<std::int32_t, 9> half{0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x40000000};
    auto s = displaySize(1920, 1080, {1, 1}, quarter);
    EXPECT_EQ(std::pair(s.width, s.height), std::pair(1080L, 1920L));
    s = displaySize(1921, 1081, {0, 1}, half);  // 960.5 × 540.5
    EXPECT_EQ(std::pair(s.width, s.height), std::pair(961L, 541L));
    s = displaySize(720, 576, {16, 15}, identity);  // wide pixels
    EXPECT_EQ(std::pair(s.width, s.height), std::pair(768L, 576L));
}

TEST(Frame, TheExactFrameBetweenKeyFrames) {
    Harness h;
    // 17/24 s: frame 17, five frames after the key frame at 0.5 s.
    Json got = value(h, "frame", {{"path", pathOf(fx().clip)}, {"sec", 17.0 / 24}});
    EXPECT_EQ(got["mime"], "image/jpeg");
    ASSERT_EQ(std::pair(got["width"].get<int>(), got["height"].get<int>()), std::pair(1600, 900));
    auto ours = fx().work / "ours17.jpg";
    writeAll(ours, *fw::base64Decode(got["b64"].get<std::string>()));
    std::string mine = rgbOf(ours, 1600, 900);
    double best = 1e9;
    for (int n : {17, 16, 18}) {
        auto ref = fx().work / ("ref" + std::to_string(n) + ".jpg");
        char at[32];
        std::snprintf(at, sizeof at, "%.6f", n / 24.0);
        run("ffmpeg -nostdin -v error -y -ss " + std::string(at) + " -i " + pathOf(fx().clip) +
            " -frames:v 1 -q:v 2 " + ref.string());
        double d = meanDifference(mine, rgbOf(ref, 1600, 900));
        if (n == 17) {
            EXPECT_LT(d, 3.0);
            best = d;
        } else {
            EXPECT_GT(d, best) << "frame " << n << " is closer than the frame at the time asked";
        }
    }
}

TEST(Frame, TurnedClipsComeOutUpright) {
    Harness h;
    Json got = value(h, "frame", {{"path", pathOf(fx().rotated)}, {"sec", 0.5}, {"max_side", 800}});
    ASSERT_EQ(std::pair(got["width"].get<int>(), got["height"].get<int>()), std::pair(450, 800));
    auto ours = fx().work / "turned.jpg";
    writeAll(ours, *fw::base64Decode(got["b64"].get<std::string>()));
    // The ffmpeg tool turns clips the way players do.
    auto ref = fx().work / "turned-ref.jpg";
    run("ffmpeg -nostdin -v error -y -ss 0.5 -i " + pathOf(fx().rotated) + " -frames:v 1 -q:v 2 " + ref.string());
    EXPECT_LT(meanDifference(rgbOf(ours, 450, 800), rgbOf(ref, 450, 800)), 4.0);
}

TEST(Frame, BoundsAndTimes) {
    Harness h;
    struct Case { Json maxSide; int width, height; };
    const Case cases[] = {{10, 64, 36}, {5000, 1600, 900}, {nullptr, 1600, 900}, {"abc", 1600, 900}, {800, 800, 450}};
    for (const auto& c : cases) {
        Json args{{"path", pathOf(fx().clip)}, {"sec", 1}};
        if (!c.maxSide.is_null()) args["max_side"] = c.maxSide;
        Json got = value(h, "frame", args);
        EXPECT_EQ(std::pair(got["width"].get<int>(), got["height"].get<int>()), std::pair(c.width, c.height))
            << c.maxSide;
    }
    Json first = value(h, "frame", {{"path", pathOf(fx().clip)}, {"sec", 0}, {"max_side", 100}});
    Json before = value(h, "frame", {{"path", pathOf(fx().clip)}, {"sec", -5}, {"max_side", 100}});
    EXPECT_EQ(first["b64"], before["b64"]) << "a time before the start is the first frame";
    EXPECT_EQ(error(h, "frame", {{"path", pathOf(fx().dir / "gone.mp4")}}), "That clip's media isn't on this Mac.");
}

TEST(Envelope, OneLevelPerSixteenSamples) {
    Harness h;
    Json one = value(h, "envelope", {{"path", pathOf(fx().second)}});
    EXPECT_EQ(one["rate"], 1000);
    EXPECT_EQ(one["count"], 1000);
    for (float v : floatsOf(one)) ASSERT_FLOAT_EQ(v, 0.25f);
    Json more = value(h, "envelope", {{"path", pathOf(fx().longer)}});
    auto levels = floatsOf(more);
    ASSERT_EQ(more["count"], 1001);
    ASSERT_EQ(levels.size(), 1001u);
    EXPECT_FLOAT_EQ(levels.back(), 0.75f) << "a last window of one sample is that sample's size";
}

TEST(Envelope, LevelsMixAndStretches) {
    Harness h;
    Json level = value(h, "envelope", {{"path", pathOf(fx().level)}});
    auto levels = floatsOf(level);
    ASSERT_EQ(level["count"], 1000);
    // Away from the resampler's edges the two channels at 0.5 mix to 0.5.
    for (std::size_t i = 10; i + 10 < levels.size(); ++i) ASSERT_NEAR(levels[i], 0.5, 1e-3) << i;
    for (float v : floatsOf(value(h, "envelope", {{"path", pathOf(fx().silent)}}))) ASSERT_EQ(v, 0.0f);

    struct Case { double start, duration; int count; };
    const Case cases[] = {{-1, 0.5, 500}, {0.25, 0.5, 500}, {2, 0, 1000}, {0.9, 5, 100}};
    for (const auto& c : cases) {
        Json got = value(h, "envelope", {{"path", pathOf(fx().level)}, {"start", c.start}, {"duration", c.duration}});
        EXPECT_EQ(got["count"], c.count) << c.start << " " << c.duration;
    }
    EXPECT_EQ(value(h, "envelope", {{"path", pathOf(fx().clip)}}), (Json{{"b64", ""}, {"rate", 1000}, {"count", 0}}));
    EXPECT_EQ(error(h, "envelope", {{"path", pathOf(fx().dir / "gone.wav")}}),
              "This clip\u2019s file is missing. Relink it in Final Cut, then try again.");
}

TEST(Envelope, WindowsRunAcrossPieces) {
    std::vector<float> s(16);
    for (int i = 0; i < 16; ++i) s[i] = 0.1f * float(i % 5) - 0.2f;
    fw::media::Envelope whole, split;
    whole.add(s.data(), 16);
    split.add(s.data(), 10);
    split.add(s.data() + 10, 6);
    EXPECT_EQ(split.count(), 1u);
    EXPECT_EQ(whole.finish(), split.finish());
}

TEST(Picture, SizesAndScaledCopies) {
    Harness h;
    struct Case { fs::path file; Json maxSide; int width, height, copyW, copyH; };
    const Case cases[] = {
        {fx().photo, 1000, 4000, 3000, 1000, 750},
        {fx().photo, 8000, 4000, 3000, 4000, 3000},
        {fx().tall, 100, 3, 1000, 1, 100},
        {fx().photo, nullptr, 4000, 3000, 0, 0},
        {fx().tall, -3, 3, 1000, 0, 0},
    };
    for (const auto& c : cases) {
        Json args{{"path", pathOf(c.file)}};
        if (!c.maxSide.is_null()) args["max_side"] = c.maxSide;
        Json got = value(h, "picture", args);
        EXPECT_EQ(got["width"], c.width);
        EXPECT_EQ(got["height"], c.height);
        if (!c.copyW) {
            EXPECT_EQ(got.size(), 2u) << got.dump().substr(0, 100);
            continue;
        }
        EXPECT_EQ(got["mime"], "image/png");
        auto png = fw::base64Decode(got["b64"].get<std::string>());
        ASSERT_TRUE(png);
        EXPECT_EQ(pngSize(*png), std::pair(c.copyW, c.copyH)) << c.file << " " << c.maxSide;
    }
    // The copy is the picture: the red strip stays red.
    Json strip = value(h, "picture", {{"path", pathOf(fx().tall)}, {"max_side", 100}});
    auto copy = fx().work / "strip.png";
    writeAll(copy, *fw::base64Decode(strip["b64"].get<std::string>()));
    std::string rgb = rgbOf(copy, 1, 100);
    ASSERT_EQ(rgb.size(), 300u);
    EXPECT_GT(static_cast<unsigned char>(rgb[150]), 240);
    EXPECT_LT(static_cast<unsigned char>(rgb[151]), 15);
}

// JPEGs are decoded at a reduced size where that still leaves the copy's
// size or more; the copy must look like a full decode scaled down. (Nearest
// neighbour picking differs from that by 1.8 here, an eighth-size decode
// scaled up to 1000 by 1.3.)
TEST(Picture, ScaledJpegsMatchAFullDecodeScaledDown) {
    Harness h;
    struct Case { int maxSide, width, height; };
    // 1000: the quarter-size decode is the copy itself; 700 and 200: a quarter
    // and an eighth, then the filter; 3800: no reduced size is large enough.
    const Case cases[] = {{1000, 1000, 750}, {700, 700, 525}, {200, 200, 150}, {3800, 3800, 2850}};
    for (const auto& c : cases) {
        Json got = value(h, "picture", {{"path", pathOf(fx().photo)}, {"max_side", c.maxSide}});
        auto copy = fx().work / ("photo-copy-" + std::to_string(c.maxSide) + ".png");
        writeAll(copy, *fw::base64Decode(got["b64"].get<std::string>()));
        EXPECT_LT(meanDifference(rgbOf(copy, c.width, c.height), rgbOf(fx().photo, c.width, c.height)), 1.0)
            << "max_side " << c.maxSide;
    }
}

// Every way a picture is decoded and scaled, at sizes down to one pixel and
// up to long thin strips, to targets of odd sizes: FFmpeg's scaler reads and
// writes past the ends of rows in whole vector widths, and a narrow picture
// must scale to its own colour, not to what lies beside its rows.
TEST(Picture, EverySizeOfEveryFormatScalesToItsOwnColour) {
    Harness h;
    auto dir = fx().work / "sweep";
    fs::create_directories(dir);
    const std::pair<int, int> sizes[] = {{1, 1},  {2, 1},   {1, 2},   {2, 2},    {3, 3},   {5, 7},    {2, 1000}, {1000, 2},
                                         {3, 1000}, {4, 100}, {30, 100}, {17, 33}, {65, 9}, {100, 4}, {257, 3}};
    for (const char* ext : {"jpg", "png", "gif", "webp", "tiff", "bmp"}) {
        for (auto [w, ht] : sizes) {
            fs::path file = solidPicture(dir, w, ht, ext);
            EXPECT_EQ(value(h, "picture", {{"path", pathOf(file)}}), (Json{{"width", w}, {"height", ht}})) << file;
            const int longest = std::max(w, ht);
            for (int side : {longest, std::max(1, longest / 3) | 1, 7, 1}) {
                Json got = value(h, "picture", {{"path", pathOf(file)}, {"max_side", side}});
                ASSERT_TRUE(got.contains("b64")) << file << " to " << side;
                Decoded copy = pngPixels(*fw::base64Decode(got["b64"].get<std::string>()));
                double factor = std::min(1.0, double(side) / longest);
                EXPECT_EQ(copy.width, std::max(1, int(w * factor))) << file << " to " << side;
                EXPECT_EQ(copy.height, std::max(1, int(ht * factor))) << file << " to " << side;
                int worst = 0;
                for (std::size_t i = 0; i < copy.rgba.size(); ++i)
                    worst = std::max(worst, std::abs(int(static_cast<unsigned char>(copy.rgba[i])) -
                                                     int(static_cast<unsigned char>(kSolid[i % 4]))));
                // Lossy formats store the colour only about as it was.
                EXPECT_LE(worst, ext == "jpg"s || ext == "webp"s ? 8 : 2) << file << " to " << side;
            }
        }
    }
}

// PNGs are read row by row, Adam7's seven passes included: every pixel comes
// back where it was, at sizes where some passes are empty.
TEST(Picture, PngPixelsComeBackWhereTheyWere) {
    Harness h;
    auto dir = fx().work / "png-rows";
    fs::create_directories(dir);
    for (auto [w, ht] : {std::pair{1, 1}, {2, 1}, {1, 2}, {3, 3}, {1, 9}, {9, 1}, {5, 7}, {8, 8}, {17, 3}, {33, 20}}) {
        // Every pixel its own colour; opaque, as the copy's alpha would
        // otherwise be premultiplied and undone.
        std::string rgba;
        for (int y = 0; y < ht; ++y)
            for (int x = 0; x < w; ++x)
                rgba += {static_cast<char>(x * 7), static_cast<char>(y * 11), static_cast<char>(x * y), '\xFF'};
        for (bool interlaced : {false, true}) {
            auto file = dir / (std::to_string(w) + "x" + std::to_string(ht) + (interlaced ? "-adam7" : "") + ".png");
            writeAll(file, pngOf(rgba, w, ht, interlaced));
            Json got = value(h, "picture", {{"path", pathOf(file)}, {"max_side", std::max(w, ht)}});
            ASSERT_TRUE(got.contains("b64")) << file;
            Decoded copy = pngPixels(*fw::base64Decode(got["b64"].get<std::string>()));
            EXPECT_EQ(copy.rgba, rgba) << file;
        }
    }
}

// The size comes from the header alone: a few bytes claiming a huge picture
// answer at once, decoding nothing. Decoding such a picture needs more than
// the decoding budget and is refused; drawings are not pictures.
TEST(Picture, SizesFromHeadersAndRefusedDecodes) {
    Harness h;
    auto dir = fx().work / "headers";
    fs::create_directories(dir);
    // 14000 × 14000 with one pixel drawn.
    std::string gif("GIF89a\xB0\x36\xB0\x36\x80\x00\x00\xE0\x80\x20\x00\x00\x00"
                    "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B", 35);
    writeAll(dir / "huge.gif", gif);
    writeAll(dir / "huge.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="14000" height="14000">)"
                               R"(<rect width="100%" height="100%" fill="red"/></svg>)");
    // A progressive 4:4:4 JPEG whose frame claims 14142 × 14142: decoding
    // it would keep 1.2 GB of coefficients.
    std::string jpeg = tjJpeg(TJSAMP_444, true);
    auto sof = jpeg.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, "\x37\x3E\x37\x3E");
    writeAll(dir / "huge.jpg", jpeg);
    // Headers of the other formats, each claiming 5000 × 4000 over nothing.
    std::string tiff("II*\x00\x08\x00\x00\x00\x02\x00\x00\x01\x04\x00\x01\x00\x00\x00\x88\x13\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00\xA0\x0F\x00\x00\x00\x00\x00\x00", 38);
    writeAll(dir / "huge.tiff", tiff);
    // Stored top-down: a negative height.
    std::string bmp("BM\x00\x00\x00\x00\x00\x00\x00\x00" "6\x00\x00\x00(\x00\x00\x00\x88\x13\x00\x00`\xF0\xFF\xFF\x01\x00\x18\x00", 30);
    writeAll(dir / "huge.bmp", bmp);
    std::string webp("RIFF\x16\x00\x00\x00WEBPVP8L\x0A\x00\x00\x00/\x87\xD3\xE7\x03\x00\x00\x00\x00\x00", 30);
    writeAll(dir / "huge.webp", webp);
    std::string png("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    putBe32(ihdr, 5000);
    putBe32(ihdr, 4000);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    writeAll(dir / "huge.png", png + pngChunk("IHDR", ihdr));

    struct Case { const char* name; int width, height; };
    const Case cases[] = {{"huge.gif", 14000, 14000}, {"huge.jpg", 14142, 14142}, {"huge.tiff", 5000, 4000},
                          {"huge.bmp", 5000, 4000},   {"huge.webp", 5000, 4000},  {"huge.png", 5000, 4000}};
    for (const auto& c : cases)
        EXPECT_EQ(value(h, "picture", {{"path", pathOf(dir / c.name)}}), (Json{{"width", c.width}, {"height", c.height}}))
            << c.name;
    for (const char* name : {"huge.gif", "huge.jpg"})
        EXPECT_EQ(error(h, "picture", {{"path", pathOf(dir / name)}, {"max_side", 100}}),
                  std::string("\u201c") + name +
                      "\u201d would need more than the 1 GiB of memory Framewick decodes pictures in.");
    // Within the budget, and decoded only to find the pixels are not there.
    for (const char* name : {"huge.tiff", "huge.bmp", "huge.webp", "huge.png"})
        EXPECT_EQ(value(h, "picture", {{"path", pathOf(dir / name)}, {"max_side", 100}}),
                  (Json{{"width", 5000}, {"height", 4000}}))
            << name;
    // Drawings, and headers cut short (found by fuzzing).
    writeAll(dir / "cut.webp", std::string("RIFF\0", 5));
    writeAll(dir / "cut.gif", "GIF89a\x10");
    for (const char* name : {"huge.svg", "cut.webp", "cut.gif"}) {
        for (Json side : {Json(nullptr), Json(100)}) {
            Json args{{"path", pathOf(dir / name)}};
            if (!side.is_null()) args["max_side"] = side;
            EXPECT_EQ(error(h, "picture", args), "That picture couldn't be read.") << name;
        }
    }
}

// Decoding stops where the picture ends or where it would cost far more than
// a picture of its size: a progressive JPEG with thousands of scans is not
// decoded (an ordinary one is), and compressed data after a PNG's last row
// is never inflated.
TEST(Picture, DecodingStopsAtThePicture) {
    Harness h;
    auto dir = fx().work / "bounds";
    fs::create_directories(dir);
    std::string progressive = tjJpeg(TJSAMP_420, true);
    writeAll(dir / "progressive.jpg", progressive);
    // The last scan again 3000 times before the end of the picture.
    auto lastScan = progressive.rfind("\xFF\xDA");
    auto end = progressive.rfind("\xFF\xD9");
    ASSERT_TRUE(lastScan != std::string::npos && end != std::string::npos && lastScan < end);
    std::string scan = progressive.substr(lastScan, end - lastScan), many = progressive.substr(0, end);
    for (int i = 0; i < 3000; ++i) many += scan;
    writeAll(dir / "scans.jpg", many + "\xFF\xD9");
    Json ordinary = value(h, "picture", {{"path", pathOf(dir / "progressive.jpg")}, {"max_side", 10}});
    EXPECT_TRUE(ordinary.contains("b64"));
    EXPECT_EQ(value(h, "picture", {{"path", pathOf(dir / "scans.jpg")}, {"max_side", 10}}),
              (Json{{"width", 64}, {"height", 64}}));

    // 16 × 16 red, then 256 MB more of zero rows in the same deflate stream
    // (some 250 KB compressed).
    std::string raw;
    for (int y = 0; y < 16; ++y) {
        raw.push_back('\0');
        for (int x = 0; x < 16; ++x) raw += std::string("\xFF\x00\x00", 3);
    }
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::string packed;
    auto feed = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        char out[1 << 16];
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            packed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(raw, Z_NO_FLUSH);
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 256; ++i) feed(zeros, Z_NO_FLUSH);
    feed("", Z_FINISH);
    deflateEnd(&z);
    std::string ihdr;
    putBe32(ihdr, 16);
    putBe32(ihdr, 16);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    writeAll(dir / "tail.png", std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", packed) +
                                   pngChunk("IEND", ""));
    Json tail = value(h, "picture", {{"path", pathOf(dir / "tail.png")}, {"max_side", 16}});
    ASSERT_TRUE(tail.contains("b64"));
    Decoded copy = pngPixels(*fw::base64Decode(tail["b64"].get<std::string>()));
    ASSERT_EQ(copy.rgba.size(), 16u * 16 * 4);
    for (std::size_t i = 0; i < copy.rgba.size(); i += 4)
        ASSERT_EQ(copy.rgba.substr(i, 4), std::string("\xFF\x00\x00\xFF", 4)) << i / 4;
}

TEST(Picture, SaveImageStoresWhatItGets) {
    Harness h;
    auto frames = h.home / "Movies" / "Framewick" / "Frames";
    Json saved = value(h, "saveImage", {{"b64", fw::base64("picture bytes")}, {"ext", "JPG"}, {"name", "logo"}});
    fs::path file = saved["path"].get<std::string>();
    EXPECT_EQ(file.parent_path(), frames);
    EXPECT_EQ(file.extension(), ".png") << "only lower-case png and jpg are kept";
    EXPECT_EQ(file.filename().string().rfind("logo-", 0), 0u);
    EXPECT_EQ(readAll(file), "picture bytes");
    Json jpg = value(h, "saveImage", {{"b64", fw::base64("x")}, {"ext", "jpg"}});
    fs::path second = jpg["path"].get<std::string>();
    EXPECT_EQ(second.extension(), ".jpg");
    EXPECT_EQ(second.filename().string().rfind("take-", 0), 0u);

    const std::string refused = "That picture didn't come through.";
    EXPECT_EQ(error(h, "saveImage", {{"b64", "aGk=\n"}}), refused);
    EXPECT_EQ(error(h, "saveImage", Json::object()), refused);
    EXPECT_EQ(error(h, "saveImage", {{"b64", fw::base64(std::string(41'943'040, 'a'))}}), refused);
    Json largest = value(h, "saveImage", {{"b64", fw::base64(std::string(41'943'039, 'a'))}});
    EXPECT_EQ(fs::file_size(largest["path"].get<std::string>()), 41'943'039u);
}

TEST(Media, DamagedAndHostileInputsAnswerASentence) {
    Harness h;
    auto dir = fx().work / "hostile";
    fs::create_directories(dir);
    writeAll(dir / "empty.mov", "");
    writeAll(dir / "text.mov", "This is not a movie.\n");
    std::string clip = readAll(fx().clip);
    writeAll(dir / "cut.mp4", clip.substr(0, clip.size() / 3));
    ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);
    writeAll(dir / "text.png", "not a picture");
    // Pictures that claim 60000 × 60000 pixels in an otherwise sound header.
    std::string jpeg = readAll(fx().photo);
    auto sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, "\xEA\x60\xEA\x60");
    writeAll(dir / "huge.jpg", jpeg);
    std::string png = readAll(fx().tall);
    png.replace(16, 8, std::string("\x00\x00\xEA\x60\x00\x00\xEA\x60", 8));
    std::uint32_t crc = crc32(std::string_view(png).substr(12, 17));
    const char be[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    png.replace(29, 4, be, 4);
    writeAll(dir / "huge.png", png);

    for (const char* name : {"empty.mov", "text.mov", "pipe.mov", "cut.mp4", ""}) {
        for (const char* fn : {"media", "frame", "envelope"}) {
            auto o = call(h, fn, {{"path", name[0] ? pathOf(dir / name) : pathOf(dir)}});
            if (o.ok) {
                // A cut clip may still have what is asked for in its first third.
                EXPECT_STREQ(name, "cut.mp4") << fn;
                continue;
            }
            EXPECT_TRUE(o.error.ends_with(".")) << fn << " " << name << ": " << o.error;
            EXPECT_FALSE(std::regex_search(o.error, std::regex("-[0-9]{3,}"))) << "a bare error number: " << o.error;
            EXPECT_NE(o.error, fw::kInternalSentence) << fn << " " << name;
        }
    }
    EXPECT_EQ(error(h, "frame", {{"path", pathOf(fx().song)}}), "\u201csong.m4a\u201d has no pictures to take a frame from.");
    for (const char* name : {"text.png", "pipe.mov", "empty.mov"})
        EXPECT_EQ(error(h, "picture", {{"path", pathOf(dir / name)}, {"max_side", 10}}), "That picture couldn't be read.");
    for (const char* name : {"huge.jpg", "huge.png"})
        EXPECT_EQ(error(h, "picture", {{"path", pathOf(dir / name)}, {"max_side", 10}}),
                  std::string("\u201c") + name + "\u201d has more pixels than Framewick reads (200 million).");
}

TEST(Media, CallsWaitOffTheMainThread) {
    Harness h;
    std::vector<std::optional<fw::Outcome>> answers(5);
    std::vector<int> order;
    auto ask = [&](int i, const std::string& fn, Json args) {
        h.native->receive({{"fn", fn}, {"args", std::move(args)}}, fw::Responder([&, i](fw::Outcome o) {
                              answers[i] = std::move(o);
                              order.push_back(i);
                          }));
    };
    for (int i = 0; i < 2; ++i) ask(i, "frame", {{"path", pathOf(fx().clip)}, {"sec", 1.9}});
    ask(2, "envelope", {{"path", pathOf(fx().level)}});
    ask(3, "picture", {{"path", pathOf(fx().photo)}, {"max_side", 500}});
    ask(4, "app", Json::object());
    ASSERT_TRUE(h.runUntil([&] { return order.size() == answers.size(); }, std::chrono::seconds(120)));
    EXPECT_EQ(order.front(), 4) << "a call that does not wait answers while the media calls decode";
    for (auto& a : answers) EXPECT_TRUE(a->ok) << a->error;
}

// The program as a process: FFmpeg, libjpeg-turbo and libpng are the media
// module's, not the executable's, and the module beside the program answers.
TEST(MediaModule, TheProgramLeavesTheMediaLibrariesToItsModule) {
    std::string needed = fw::test::neededLibraries(FRAMEWICK_EXE);
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    for (const char* lib : {"libavformat", "libavcodec", "libavutil", "libswscale", "libswresample", "libturbojpeg",
                            "libpng"})
        EXPECT_EQ(needed.find(lib), std::string::npos) << lib;

    fw::test::TempDir root;
    auto r = fw::test::runCli({"call", "media", Json{{"path", pathOf(fx().clip)}}.dump()}, root.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["value"]["width"], 1920) << r.out;
    r = fw::test::runCli({"call", "picture", Json{{"path", pathOf(fx().tall)}}.dump()}, root.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out), (Json{{"value", {{"width", 3}, {"height", 1000}}}}));
}

// Without the module each media call says so in one sentence, and the other
// calls still run. (An installed module would be found, so this runs only when
// none is installed.)
TEST(MediaModule, WithoutItTheMediaCallsSaySo) {
    if (fw::test::ProgramAlone::installed("media")) GTEST_SKIP() << "a media module is installed";
    fw::test::TempDir root;
    const fw::test::ProgramAlone alone(root.path());
    const fs::path& exe = alone.exe;
    const std::string sentence = alone.missing("media");
    const Json clip{{"path", pathOf(fx().clip)}};
    for (const char* fn : {"media", "frame", "envelope", "picture", "saveImage"}) {
        Json args = std::string(fn) == "saveImage" ? Json{{"b64", fw::base64("x")}} : clip;
        auto r = fw::test::runProgram(exe, {"call", fn, args.dump()}, root.path());
        EXPECT_EQ(r.status, 1) << fn;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(Json::parse(r.out, nullptr, false), (Json{{"error", sentence}})) << fn;
    }
    EXPECT_FALSE(fs::exists(root / "home" / "Movies")) << "nothing was saved";
    auto app = fw::test::runProgram(exe, {"call", "app"}, root.path());
    EXPECT_EQ(app.status, 0) << app.err;
    EXPECT_EQ(app.out.rfind("{\"value\":{", 0), 0u) << app.out;
}
