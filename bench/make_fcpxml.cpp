// Writes a large, realistic FCPXML library for the loader benchmark:
// resources with many formats and assets, a library with events, and
// projects whose sequences hold many clips with titles and attributes. The
// first project comes early and is small; the rest fill the file to SIZE_MB
// (10^6 bytes each).
//   bench_make_fcpxml FILE SIZE_MB
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// The same n gives the same text on each run, so two runs with one size write equal files. The
// groups take 36 characters and the terminator one more, which fits the 40 bytes; the remainders
// by 0xfff stay at or below FFE and so never widen a three-digit group. uid(1) is
// 9E3779B1-0001-4001-8007-79B97F4A7C15.
std::string uid(unsigned long long n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08llX-%04llX-4%03llX-8%03llX-%012llX", n * 2654435761ull & 0xffffffffull,
                  n & 0xffff, n % 0xfff, (n * 7) % 0xfff, n * 11400714819323198485ull & 0xffffffffffffull);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_make_fcpxml FILE SIZE_MB\n";
        return 2;
    }
    // Text that isn't a number reads as 0; the event loop then never starts, and the file holds
    // the resources and an empty library.
    const unsigned long long target = std::strtoull(argv[2], nullptr, 10) * 1000000ull;
    std::ofstream out(argv[1], std::ios::binary);
    std::string s;
    // Twice the size at which the loops flush, so the buffer isn't regrown while it fills.
    s.reserve(1 << 22);
    unsigned long long written = 0;
    // Moves the buffer's size into `written` before emptying it, so `written + s.size()` is the
    // length of the whole text at any moment, flushed or not. The size checks below rest on that
    // sum.
    auto flush = [&] {
        written += s.size();
        out << s;
        s.clear();
    };

    struct Format {
        const char* name;
        const char* frame;
        int w, h;
    } kinds[] = {{"FFVideoFormat1080p25", "100/2500s", 1920, 1080},   {"FFVideoFormat1080p2997", "1001/30000s", 1920, 1080},
                 {"FFVideoFormat3840x2160p24", "100/2400s", 3840, 2160}, {"FFVideoFormat720p50", "100/5000s", 1280, 720},
                 {"FFVideoFormat1080p5994", "1001/60000s", 1920, 1080}};
    // Ids run from 1 to these counts, and references are built as 1 + x % count so that they name
    // an existing element: asset 400 gets format r1, not r0 or r401.
    constexpr int kFormats = 400, kAssets = 6000;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n\n<fcpxml version=\"1.10\">\n    <resources>\n";
    for (int i = 1; i <= kFormats; ++i) {
        const auto& k = kinds[i % 5];
        s += "        <format id=\"r" + std::to_string(i) + "\" name=\"" + k.name + "\" frameDuration=\"" + k.frame +
             "\" width=\"" + std::to_string(k.w) + "\" height=\"" + std::to_string(k.h) +
             "\" colorSpace=\"1-1-1 (Rec. 709)\"/>\n";
    }
    s += "        <effect id=\"e1\" name=\"Basic Title\" uid=\".../Titles.localized/Bumper:Opener.localized/Basic "
         "Title.localized/Basic Title.moti\"/>\n";
    for (int i = 1; i <= kAssets; ++i) {
        std::string n = std::to_string(i);
        s += "        <asset id=\"a" + n + "\" name=\"A" + n + "_C00" + std::to_string(i % 10) + "\" uid=\"" + uid(i) +
             "\" start=\"0s\" duration=\"" + std::to_string(600 + i % 900) + "s\" hasVideo=\"1\" format=\"r" +
             std::to_string(1 + i % kFormats) +
             "\" hasAudio=\"1\" videoSources=\"1\" audioSources=\"1\" audioChannels=\"2\" audioRate=\"48000\">\n"
             "            <media-rep kind=\"original-media\" sig=\"" + uid(i * 31) +
             "\" src=\"file:///Users/editor/Movies/Footage/Card%20" + std::to_string(i % 40) + "/A" + n + "_C00" +
             std::to_string(i % 10) + ".mov\"/>\n"
             "            <metadata><md key=\"com.apple.proapps.studio.reel\" value=\"A" + n +
             "\"/><md key=\"com.apple.proapps.studio.scene\" value=\"" + std::to_string(i % 120) + "\"/></metadata>\n"
             "        </asset>\n";
        if (s.size() > (1 << 21)) flush();
    }
    s += "    </resources>\n    <library location=\"file:///Users/editor/Movies/Bench%20Library.fcpbundle/\">\n";

    // Projects of `clips` clips each, five to an event, until the file is full.
    unsigned long long clipNo = 0;
    // Both counters run on across projects. `clipNo` picks assets and formats in turn and numbers
    // the text styles, so no two titles in the file share a style id.
    int project = 0;
    auto writeProject = [&](int clips) {
        ++project;
        // Each clip lasts 8 s at 25 frames a second, or 200 frames: 50 clips give 10000/25s.
        const long long frames = 25LL * 8 * clips;
        s += "            <project name=\"Cut " + std::to_string(project) + "\" uid=\"" + uid(1000000 + project) +
             "\" modDate=\"2026-03-14 10:20:00 +0000\">\n"
             "                <sequence format=\"r" + std::to_string(1 + project % 5) + "\" duration=\"" +
             std::to_string(frames) + "/25s\" tcStart=\"3600s\" tcFormat=\"NDF\" audioLayout=\"stereo\" audioRate=\"48k\">\n"
             "                    <spine>\n";
        for (int c = 0; c < clips; ++c, ++clipNo) {
            // 90000 is the sequence's start of 3600 s in 25ths. Clips follow without gaps: the
            // second lies at 90200/25s, 3608 s.
            const long long at = 90000 + 200LL * c;
            std::string a = std::to_string(1 + clipNo % kAssets), offset = std::to_string(at) + "/25s";
            // The start is a whole second from 0 to 299, so a clip ends by 307 s, inside the
            // shortest asset of 600 s.
            s += "                        <asset-clip ref=\"a" + a + "\" offset=\"" + offset + "\" name=\"A" + a +
                 "\" start=\"" + std::to_string(25 * (clipNo % 300)) + "/25s\" duration=\"200/25s\" format=\"r" +
                 std::to_string(1 + clipNo % kFormats) +
                 "\" tcFormat=\"NDF\" audioRole=\"dialogue\">\n"
                 "                            <adjust-transform position=\"0 0\" scale=\"1 1\" anchor=\"0 0\"/>\n";
            if (c % 4 == 0)
                s += "                            <title ref=\"e1\" lane=\"1\" offset=\"" + offset +
                     "\" name=\"Lower third\" start=\"3600s\" duration=\"100/25s\">\n"
                     "                                <text><text-style ref=\"ts" + std::to_string(clipNo) +
                     "\">Interview &amp; notes, take " + std::to_string(c) +
                     "</text-style></text>\n"
                     "                                <text-style-def id=\"ts" + std::to_string(clipNo) +
                     "\"><text-style font=\"Helvetica\" fontSize=\"63\" fontFace=\"Regular\" fontColor=\"1 1 1 1\" "
                     "alignment=\"center\"/></text-style-def>\n"
                     "                            </title>\n";
            s += "                        </asset-clip>\n";
            // Checked per clip, so even a project of 2,000 clips is written in pieces.
            if (s.size() > (1 << 21)) flush();
        }
        s += "                    </spine>\n                </sequence>\n            </project>\n";
    };
    // Bytes kept free for the closing tags that follow the last project.
    const unsigned long long tail = 200;
    for (int event = 1; written + s.size() + tail < target; ++event) {
        s += "        <event name=\"Day " + std::to_string(event) + "\" uid=\"" + uid(500 + event) + "\">\n";
        for (int k = 0; k < 5 && written + s.size() + tail < target; ++k) {
            // The first project is small; the others take what room is left, up to 2,000 clips.
            const unsigned long long room = target - tail - written - s.size();
            // Takes 560 bytes as the estimate for a clip. Room for 56,000 bytes gives 101 clips;
            // the added 1 keeps a project from being empty, and the cap is applied before the
            // cast, so the number fits an int.
            const int clips = project == 0 ? 50 : static_cast<int>(std::min<unsigned long long>(2000, room / 560 + 1));
            writeProject(clips);
        }
        s += "        </event>\n";
    }
    s += "    </library>\n</fcpxml>\n";
    // Has to come before the report, since `written` lacks whatever is still in the buffer.
    flush();
    std::cerr << argv[1] << ": " << written << " bytes, " << project << " projects, " << clipNo << " clips\n";
    // A stream keeps its failed state, so this one test also covers the opening and the earlier
    // flushes.
    return out ? 0 : 1;
}
