// The media calls on files that claim much or behave oddly: pictures that
// claim huge sizes, sound at absurd rates in huge packets, encoder priming
// and padding, every right-angle turn and mirror of a clip, files that only
// refer to others, folders. Fixtures are made by each test in its own folder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "bridge/Base64.h"
#include "fakes/Fakes.h"
#include "media/Av.h"
#include "media/Decoding.h"

using fw::Json;
using fw::test::Harness;
namespace fs = std::filesystem;

namespace {

void run(const std::string& command) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != 0) throw std::runtime_error("failed: " + command);
}

const std::string kFf = "ffmpeg -nostdin -v error -y ";

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string le(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// A PCM WAV file: unsigned 8-bit mono samples at `rate` per second, read by
// FFmpeg in packets of `blockAlign` bytes (a header field it trusts).
std::string wav(std::uint32_t rate, const std::string& samples, std::uint16_t blockAlign = 1) {
    std::string fmt = le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * blockAlign, 4) + le(blockAlign, 2) + le(8, 2);
    std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "data" + le(std::uint32_t(samples.size()), 4) +
                       samples;
    return "RIFF" + le(std::uint32_t(body.size()), 4) + body;
}

// A call with time to spare on a busy machine.
fw::Outcome ask(Harness& h, const std::string& fn, Json args) {
    std::optional<fw::Outcome> out;
    h.native->receive({{"fn", fn}, {"args", std::move(args)}}, fw::Responder([&](fw::Outcome o) { out = std::move(o); }));
    if (!h.runUntil([&] { return out.has_value(); }, std::chrono::seconds(120))) throw std::runtime_error("no reply");
    return *out;
}

Json value(Harness& h, const std::string& fn, Json args) {
    auto o = ask(h, fn, std::move(args));
    EXPECT_TRUE(o.ok) << fn << ": " << o.error;
    return o.value;
}

std::string error(Harness& h, const std::string& fn, Json args) {
    auto o = ask(h, fn, std::move(args));
    EXPECT_FALSE(o.ok) << fn << " answered " << o.value.dump().substr(0, 200);
    return o.error;
}

std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
        std::uint32_t bits = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
        std::memcpy(&out[i], &bits, 4);
    }
    return out;
}

std::vector<float> levelsOf(const Json& answer) {
    auto bytes = fw::base64Decode(answer.value("b64", ""));
    EXPECT_TRUE(bytes);
    return floatsOf(bytes ? *bytes : "");
}

// The envelope as envelopeOf gives it, decoded in `parts` parts.
std::vector<float> envelopeIn(const fs::path& file, std::size_t parts, std::size_t& count) {
    fw::platform::LinuxFiles files;
    fw::platform::Files::Contents why;
    auto reader = files.openReader(file, why);
    if (!reader) throw std::runtime_error("can't open " + file.string());
    fw::media::Input in(std::move(reader), file.filename().string());
    return floatsOf(fw::media::envelopeOf(in, std::nullopt, count, parts));
}

// Raw RGB of a JPEG answer, through the ffmpeg tool.
std::string rgbOfAnswer(const Json& answer, const fs::path& dir, const std::string& name) {
    auto jpeg = dir / (name + ".jpg"), rgb = dir / (name + ".rgb");
    writeAll(jpeg, *fw::base64Decode(answer["b64"].get<std::string>()));
    run(kFf + "-i " + jpeg.string() + " -f rawvideo -pix_fmt rgb24 " + rgb.string());
    return readAll(rgb);
}

// `to`: the video of `from` with `matrix` as its display matrix, written by
// the libraries (the ffmpeg tool here has no option for mirrors).
void withMatrix(const fs::path& from, const fs::path& to, const std::array<std::int32_t, 9>& matrix) {
    AVFormatContext* in = nullptr;
    ASSERT_GE(avformat_open_input(&in, from.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mp4", to.c_str()), 0);
    AVStream* os = avformat_new_stream(out, nullptr);
    ASSERT_GE(avcodec_parameters_copy(os->codecpar, in->streams[0]->codecpar), 0);
    os->codecpar->codec_tag = 0;
    os->time_base = in->streams[0]->time_base;
    auto* side = av_stream_new_side_data(os, AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix);
    std::memcpy(side, matrix.data(), sizeof matrix);
    ASSERT_GE(avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out, nullptr), 0);
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(in, p) >= 0) {
        if (p->stream_index == 0) {
            av_packet_rescale_ts(p, in->streams[0]->time_base, os->time_base);
            av_interleaved_write_frame(out, p);
        }
        av_packet_unref(p);
    }
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    av_packet_free(&p);
}

// `rgb` (w × h) as shown under a right-angle display matrix: the point
// (x, y), measured from the picture's centre, is shown at (a x + c y, b x + d y).
std::string shownUnder(const std::string& rgb, int w, int h, int a, int b, int c, int d, int& ow, int& oh) {
    ow = std::abs(a) * w + std::abs(c) * h;
    oh = std::abs(b) * w + std::abs(d) * h;
    std::string out(rgb.size(), '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int u = 2 * x - (w - 1), v = 2 * y - (h - 1);  // doubled, so centres stay whole
            int ox = (a * u + c * v + (ow - 1)) / 2, oy = (b * u + d * v + (oh - 1)) / 2;
            std::memcpy(&out[3 * (std::size_t(oy) * ow + ox)], &rgb[3 * (std::size_t(y) * w + x)], 3);
        }
    return out;
}

double meanDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    return sum / a.size();
}

}  // namespace

// A picture's size comes from its header; nothing of its 196 million pixels
// is decoded (bench/run-hostile-media-bench measures the memory this takes).
TEST(MediaHostile, PicturesClaimingHugeSizesAreDescribedFromTheirHeaders) {
    Harness h;
    fw::test::TempDir dir;
    // 14000 × 14000 in 35 bytes: a one-colour image of LZW codes.
    std::string gif = "GIF89a" + le(14000, 2) + le(14000, 2) + std::string("\x80\x00\x00\xff\xff\xff\x00\x00\x00,", 10) +
                      le(0, 4) + le(14000, 2) + le(14000, 2) + std::string("\x00\x02\x02\x44\x01\x00;", 7);
    ASSERT_EQ(gif.size(), 35u);
    writeAll(dir / "big.gif", gif);
    writeAll(dir / "big.svg",
             "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14000\" height=\"14000\">"
             "<rect width=\"10\" height=\"10\"/></svg>\n");
    run(kFf + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264 -preset ultrafast " +
        (dir / "raw.h264").string());
    struct Case { const char* name; long width, height; };
    for (const Case& c : {Case{"big.gif", 14000, 14000}, Case{"big.svg", 14000, 14000}, Case{"raw.h264", 320, 240}}) {
        Json got = value(h, "media", {{"path", (dir / c.name).string()}});
        EXPECT_EQ(got["video"], true) << c.name;
        EXPECT_EQ(got["width"], c.width) << c.name;
        EXPECT_EQ(got["height"], c.height) << c.name;
    }
}

// A movie whose chunk table claims 100 million entries in a file of a few
// kilobytes (found by media_fuzz): FFmpeg would take 800 MB for the claim
// before reading what is there; every call says what is wrong instead.
TEST(MediaHostile, MoviesClaimingMillionsOfChunksAnswerASentence) {
    Harness h;
    fw::test::TempDir dir;
    auto clip = dir / "clip.mp4", claims = dir / "claims.mp4";
    run(kFf + "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libx264 -preset ultrafast " + clip.string());
    std::string bytes = readAll(clip);
    auto stco = bytes.find("stco");
    ASSERT_NE(stco, std::string::npos);
    bytes.replace(stco + 8, 4, std::string("\x05\xF5\xE1\x03", 4));  // 100,000,003 entries
    writeAll(claims, bytes);
    for (const char* fn : {"media", "frame", "envelope"})
        EXPECT_EQ(error(h, fn, {{"path", claims.string()}}),
                  "\u201cclaims.mp4\u201d couldn't be read as media: it claims sizes too large to read.")
            << fn;
}

// Sound files whose headers claim what no recording has (found by
// envelope_fuzz): an INFO list of 2.4 GB in a file of 500 bytes, for which
// FFmpeg took and zeroed 805 MB; sound at 330 million samples a second, for
// which the resampler's filter took 700 MB. Both answer at once.
TEST(MediaHostile, SoundHeadersClaimingTooMuchAnswerASentence) {
    Harness h;
    fw::test::TempDir dir;
    std::string samples;
    for (int i = 0; i < 400; ++i) samples += static_cast<char>(i * 37);
    std::string wavHeader = wav(16000, samples).substr(0, 36);  // RIFF, WAVE and the format chunk
    // An INFO list of 2.4 GB holding a comment of 805 MB.
    std::string info = "LIST" + le(0x8F00001A, 4) + "INFO" + "ICMT" + le(0x30000000, 4) + "note" + "data" +
                       le(std::uint32_t(samples.size()), 4) + samples;
    writeAll(dir / "info.wav", wavHeader + info);
    std::string floats;
    for (int i = 0; i < 200; ++i) floats += le(0x3F000000, 4);  // 0.5
    std::string fast = wav(1, floats);
    fast.replace(20, 2, le(3, 2));                      // IEEE float
    fast.replace(24, 4, le(329'727'808, 4));            // samples a second
    fast.replace(32, 4, le(4, 2) + le(32, 2));          // 4-byte frames of 32 bits
    writeAll(dir / "fast.wav", fast);

    for (const char* fn : {"media", "envelope"})
        EXPECT_EQ(error(h, fn, {{"path", (dir / "info.wav").string()}}),
                  "\u201cinfo.wav\u201d couldn't be read as media: Invalid data found when processing input.")
            << fn;
    EXPECT_EQ(value(h, "media", {{"path", (dir / "fast.wav").string()}})["audio"], true);
    EXPECT_EQ(error(h, "envelope", {{"path", (dir / "fast.wav").string()}}),
              "\u201cfast.wav\u201d has sound at more samples a second than Framewick reads (768,000).");
}

// Sound at 1 sample per second, each packet holding 20000 of them: each
// packet is 320 million samples once raised to 16000 per second. The levels
// come a chunk at a time, and are right.
TEST(MediaHostile, SoundAtAbsurdRatesInHugePacketsGivesItsLevels) {
    Harness h;
    fw::test::TempDir dir;
    // Full scale held still: 255 is 127/128 in unsigned 8-bit.
    writeAll(dir / "huge-packets.wav", wav(1, std::string(20000, '\xff'), 20000));
    writeAll(dir / "slow.wav", wav(1, std::string(2000, '\xff')));
    const float full = 127.0f / 128;

    // Deep inside, away from where the resampler starts (its filter reaches
    // 16 samples, 16 s here, either way).
    Json middle = value(h, "envelope", {{"path", (dir / "huge-packets.wav").string()}, {"start", 10000}, {"duration", 5}});
    EXPECT_EQ(middle["count"], 5000);
    auto levels = levelsOf(middle);
    ASSERT_EQ(levels.size(), 5000u);
    for (std::size_t i = 0; i < levels.size(); i += 97) ASSERT_NEAR(levels[i], full, 2e-3) << i;

    // All of 2000 s: exactly 1000 levels a second.
    Json all = value(h, "envelope", {{"path", (dir / "slow.wav").string()}});
    EXPECT_EQ(all["count"], 2'000'000);
    levels = levelsOf(all);
    ASSERT_EQ(levels.size(), 2'000'000u);
    for (std::size_t i = 100'000; i < 1'900'000; i += 9973) ASSERT_NEAR(levels[i], full, 2e-3) << i;
}

// Players leave out an AAC encoder's priming and padding (the first packets
// are marked, the edit list gives the track's length); so does the envelope.
// Lossless sound gives exactly its length.
TEST(MediaHostile, EnvelopesAreAsLongAsTheSoundPlayed) {
    Harness h;
    fw::test::TempDir dir;
    struct Case { const char* name; const char* codec; int rate; int slack; };
    const Case cases[] = {{"aac48.m4a", "aac", 48000, 1}, {"aac44.m4a", "aac", 44100, 1}, {"aac44.mov", "aac", 44100, 1},
                          {"flac.flac", "flac", 44100, 0}, {"pcm.wav", "pcm_s16le", 44100, 0}};
    for (const Case& c : cases) {
        auto file = dir / c.name;
        run(kFf + "-f lavfi -i 'sine=frequency=1000:sample_rate=" + std::to_string(c.rate) +
            ":duration=4,volume=4' -c:a " + c.codec + " " + file.string());
        Json got = value(h, "envelope", {{"path", file.string()}});
        EXPECT_NEAR(got["count"].get<double>(), 4000, c.slack) << c.name;
        auto levels = levelsOf(got);
        ASSERT_GT(levels.size(), 3990u) << c.name;
        // A sine at 0.5 plays at a level near 0.35 from its first
        // millisecond to its last; priming or padding would show as near
        // silence at the ends (the tone's own level wavers where the encoder
        // starts and stops, by up to a third).
        for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(2), levels.size() - 3, levels.size() - 2,
                              levels.size() - 1})
            EXPECT_GT(levels[i], 0.25) << c.name << " at " << i << " of " << levels.size();
    }
}

// Decoded in parts side by side, the envelope is the one a single pass gives.
TEST(MediaHostile, EnvelopesInPartsMatchOnePass) {
    fw::test::TempDir dir;
    // A minute of rising and falling tones, stereo, as cameras record it; and
    // 44.1 kHz PCM, where only every 441st sample falls on the 16 kHz grid.
    const std::string sound = "aevalsrc='0.4*sin(2*PI*440*t)*(0.5+0.5*sin(t))|0.3*sin(2*PI*660*t)*(0.5+0.5*cos(3*t))'";
    run(kFf + "-f lavfi -i " + sound + ":s=48000:d=61 -c:a aac -b:a 160k " + (dir / "minute.m4a").string());
    run(kFf + "-f lavfi -i " + sound + ":s=44100:d=61 -c:a pcm_s16le " + (dir / "minute.wav").string());
    for (const char* name : {"minute.m4a", "minute.wav"}) {
        std::size_t oneCount = 0, partsCount = 0;
        auto one = envelopeIn(dir / name, 1, oneCount);
        auto parts = envelopeIn(dir / name, 3, partsCount);
        EXPECT_EQ(oneCount, 61000u) << name;
        ASSERT_EQ(partsCount, oneCount) << name;
        ASSERT_EQ(parts.size(), one.size()) << name;
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < one.size(); ++i)
            if (std::abs(one[i] - parts[i]) > worst) worst = std::abs(one[i] - parts[i]), at = i;
        EXPECT_LE(worst, 1e-4) << name << " at level " << at;
    }
}

// Every right-angle turn and mirror a display matrix can ask for: `media`
// gives the size `frame` turns the picture to, and the picture is the one
// players show.
TEST(MediaHostile, EveryTurnAndMirrorAgreesBetweenSizeAndFrame) {
    Harness h;
    fw::test::TempDir dir;
    auto plain = dir / "plain.mp4";
    run(kFf + "-f lavfi -i testsrc2=size=160x90:rate=10:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv444p "
              "-qp 0 " + plain.string());
    Json upright = value(h, "frame", {{"path", plain.string()}, {"sec", 0.5}});
    ASSERT_EQ(std::pair(upright["width"].get<int>(), upright["height"].get<int>()), std::pair(160, 90));
    std::string base = rgbOfAnswer(upright, dir.path(), "upright");

    struct Case { int a, b, c, d; const char* what; };
    const Case cases[] = {{1, 0, 0, 1, "as stored"},       {-1, 0, 0, 1, "mirrored left to right"},
                          {1, 0, 0, -1, "upside down"},    {-1, 0, 0, -1, "half a turn"},
                          {0, 1, -1, 0, "a quarter turn"}, {0, -1, 1, 0, "a quarter turn back"},
                          {0, 1, 1, 0, "transposed"},      {0, -1, -1, 0, "transposed the other way"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::array<std::int32_t, 9> matrix{c.a << 16, c.b << 16, 0, c.c << 16, c.d << 16, 0, 0, 0, 1 << 30};
        auto clip = dir / ("turned" + std::to_string(n++) + ".mp4");
        withMatrix(plain, clip, matrix);
        {
            // The matrix is in the file as written.
            AVFormatContext* in = nullptr;
            ASSERT_GE(avformat_open_input(&in, clip.c_str(), nullptr, nullptr), 0);
            auto stored = fw::media::displayMatrix(in->streams[0]);
            avformat_close_input(&in);
            ASSERT_EQ(stored, matrix) << c.what;
        }
        Json size = value(h, "media", {{"path", clip.string()}});
        Json got = value(h, "frame", {{"path", clip.string()}, {"sec", 0.5}});
        int w = 0, ht = 0;
        std::string expected = shownUnder(base, 160, 90, c.a, c.b, c.c, c.d, w, ht);
        EXPECT_EQ(std::pair(size["width"].get<int>(), size["height"].get<int>()), std::pair(w, ht)) << c.what;
        ASSERT_EQ(std::pair(got["width"].get<int>(), got["height"].get<int>()), std::pair(w, ht)) << c.what;
        std::string shown = rgbOfAnswer(got, dir.path(), "shown" + std::to_string(n));
        EXPECT_LT(meanDifference(shown, expected), 4.0) << c.what;
        // The same picture turned any other way is far off (the test can tell).
        for (const Case& other : cases) {
            if (&other == &c) continue;
            int ow = 0, oh = 0;
            std::string wrong = shownUnder(base, 160, 90, other.a, other.b, other.c, other.d, ow, oh);
            if (ow == w) {
                EXPECT_GT(meanDifference(shown, wrong), 12.0) << c.what << " looks " << other.what;
            }
        }
    }
}

TEST(MediaHostile, FilesReferringToOthersAndFoldersAnswerTrueSentences) {
    Harness h;
    fw::test::TempDir dir;
    writeAll(dir / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg0.ts\n#EXT-X-ENDLIST\n");
    writeAll(dir / "joined.ffconcat", "ffconcat version 1.0\nfile 'a.mp4'\nfile 'b.mp4'\n");
    for (const char* name : {"list.m3u8", "joined.ffconcat"})
        for (const char* fn : {"media", "frame", "envelope"})
            EXPECT_EQ(error(h, fn, {{"path", (dir / name).string()}}),
                      "\u201c" + std::string(name) +
                          "\u201d refers to media kept in other files; Framewick reads only the file it's given.")
                << fn;
    auto folder = dir / "Clips";
    fs::create_directory(folder);
    for (const std::string& path : {folder.string(), folder.string() + "/", folder.string() + "//"})
        for (const char* fn : {"media", "frame", "envelope"})
            EXPECT_EQ(error(h, fn, {{"path", path}}), "\u201cClips\u201d isn't a media file.") << fn << " " << path;
}

// FFmpeg labels faults in a file with system error numbers; only a fault in
// reading the file keeps the system's words.
TEST(MediaHostile, ErrorsInContentsAreNotSystemWords) {
    using fw::media::avSentence;
    struct Case { int code; bool fromSystem; const char* reason; };
    const Case cases[] = {
        {AVERROR(ENOMEM), false, "it claims sizes too large to read"},
        {AVERROR(EINVAL), false, "its contents aren't understood"},
        {AVERROR(ERANGE), false, "its contents aren't understood"},
        {AVERROR(EIO), false, "its contents aren't understood"},
        {AVERROR_BUG, false, "its contents aren't understood"},
        {AVERROR_PATCHWELCOME, false, "it uses features this Mac can't read"},
        {AVERROR(ENOSYS), false, "it uses features this Mac can't read"},
        {AVERROR_EOF, false, "it ends too early"},
        {AVERROR_INVALIDDATA, false, "Invalid data found when processing input"},
        {AVERROR(EIO), true, "Input/output error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(avSentence("\u201cx\u201d couldn't be read as media", c.code, c.fromSystem),
                  "\u201cx\u201d couldn't be read as media: " + std::string(c.reason) + ".")
            << c.code;
}
