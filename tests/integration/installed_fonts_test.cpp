// Every face fontconfig lists on this machine, rebuilt: the file passes the
// OpenType sanitizer wherever the original does, FreeType reads the same face
// from it, and its tables are the original's, byte for byte.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>

#include "bridge/Base64.h"
#include "bridge/Fail.h"
#include "fakes/Fakes.h"
#include "fakes/FreeTypeView.h"
#include "fonts/FontCalls.h"
#include "fonts/FontFile.h"
#include "platform/linux/FontconfigFonts.h"

extern char** environ;

using fw::platform::FontconfigFonts;
using fw::test::FreeTypeView;

namespace {

// Runs ots-sanitize on files, a few at a time beside the test's own work.
class Sanitizer {
public:
    struct Job {
        std::string file;      // what is checked (removed afterwards)
        std::string original;  // checked when `file` fails: it must fail too
        int index;
    };
    explicit Sanitizer(std::size_t parallel) : parallel_(parallel) {}
    ~Sanitizer() { finish(); }

    void add(Job job) {
        while (running_.size() >= parallel_) reap(true);
        running_.emplace(start({"--quiet", job.file}), std::move(job));
    }
    void finish() {
        while (!running_.empty()) reap(true);
    }
    int checked = 0;
    std::vector<std::string> failures;  // rebuilt files refused where the original passes

private:
    static pid_t start(std::vector<std::string> args) {
        args.insert(args.begin(), "ots-sanitize");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ots-sanitize", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("ots-sanitize can't be started (package opentype-sanitizer)");
        return pid;
    }
    static bool passes(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void reap(bool wait) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, wait ? 0 : WNOHANG);
        auto it = running_.find(pid);
        if (it == running_.end()) return;
        Job job = std::move(it->second);
        running_.erase(it);
        ++checked;
        bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::filesystem::remove(job.file);
        if (!ok && passes(start({"--quiet", job.original, "/dev/null", std::to_string(job.index)})))
            failures.push_back(job.file);
    }

    std::size_t parallel_;
    std::map<pid_t, Job> running_;
};

std::vector<std::uint32_t> sortedTags(std::vector<std::uint32_t> tags) {
    std::erase(tags, fw::fonts::tag("DSIG"));
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    return tags;
}

}  // namespace

TEST(InstalledFonts, EveryFaceRebuilt) {
    auto began = std::chrono::steady_clock::now();
    FontconfigFonts fonts;
    auto faces = fonts.listed();
    ASSERT_GT(faces.size(), 50u) << "the setup installs DejaVu, Inter and Noto CJK";
    fw::test::TempDir dir;
    // The sanitizer is a program of its own that sees the same bytes in every
    // build: the sanitized build leaves it out and checks the rest.
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kSanitize = false;
#else
    constexpr bool kSanitize = true;
#endif
    Sanitizer sanitizer(2);
    int written = 0, instances = 0, cff = 0;
    std::string mine, theirs;  // table bytes, memory reused from face to face
    for (const auto& listed : faces) {
        const std::string label = listed.file + "#" + std::to_string(listed.index);
        SCOPED_TRACE(label);
        auto face = FontconfigFonts::open(listed);
        std::optional<fw::fonts::FontBytes> file;
        try {
            file.emplace(fw::fonts::rebuild(*face, listed.postscriptName));
        } catch (const fw::Fail& f) {
            // Only a named instance away from the default is refused.
            EXPECT_NE(listed.index >> 16, 0);
            EXPECT_EQ(f.words, "\u201C" + listed.postscriptName + "\u201D is one face of a variable font, which the panel can't draw.");
            ++instances;
            continue;
        }
        ++written;
        // The rebuilt file is the whole font: the face without its instance.
        auto original = FreeTypeView::ofFile(listed.file, listed.index & 0xFFFF);
        auto rebuilt = FreeTypeView::ofBytes(file->view());
        EXPECT_EQ(rebuilt.glyphs(), original.glyphs());
        EXPECT_EQ(rebuilt.family(), original.family());
        EXPECT_EQ(rebuilt.style(), original.style());
        EXPECT_EQ(rebuilt.postscriptName(), original.postscriptName());
        auto tags = rebuilt.tags();
        EXPECT_EQ(tags, sortedTags(original.tags()));
        for (auto t : tags) {
            ASSERT_TRUE(rebuilt.load(t, mine) && original.load(t, theirs));
            EXPECT_TRUE(mine == theirs) << "table " << std::hex << t;
        }
        if (std::binary_search(tags.begin(), tags.end(), fw::fonts::tag("CFF "))) ++cff;
        if (kSanitize) {
            const std::string path = (dir / (std::to_string(written) + ".otf")).string();
            std::ofstream(path, std::ios::binary).write(file->data(), static_cast<std::streamsize>(file->size()));
            sanitizer.add({path, listed.file, listed.index & 0xFFFF});
        }
    }
    sanitizer.finish();
    if (kSanitize) {
        EXPECT_EQ(sanitizer.checked, written);
    }
    EXPECT_TRUE(sanitizer.failures.empty()) << sanitizer.failures.front();
    EXPECT_GT(instances, 0) << "Inter's named instances";
    EXPECT_GE(cff, 30) << "the Noto CJK collections";
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto cpu = [](int who) {
        rusage u{};
        getrusage(who, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    std::printf("%d faces rebuilt (%d CFF), %d named instances refused, %d sanitized: %.1f s, processor %.1f s here, %.1f s sanitizing\n",
                written, cff, instances, sanitizer.checked, took, cpu(RUSAGE_SELF), cpu(RUSAGE_CHILDREN));
}

TEST(InstalledFonts, FilesThatAreNoFontsAnswerAtOnce) {
    fw::test::TempDir dir;
    const auto fifo = dir / "pipe.ttf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Half a font: its table directory points past the end, and its 'head'
    // table lay in the half that is gone. FreeType can't open it either.
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto half = dir / "half.ttf";
    std::ofstream(half, std::ios::binary) << whole.substr(0, whole.size() / 2);
    EXPECT_THROW(FreeTypeView::ofFile(half.string(), 0), std::runtime_error);
    const auto empty = dir / "empty.ttf";
    std::ofstream(empty).flush();
    struct Case {
        std::string path;
        std::string words;
    };
    const Case cases[] = {
        {fifo.string(), "\u201CX\u201D can't be read."},
        {dir.path().string(), "\u201CX\u201D can't be read."},
        {empty.string(), "\u201CX\u201D can't be read."},
        {(dir / "gone.ttf").string(), "\u201CX\u201D can't be read."},
        {half.string(), "\u201CX\u201D can't be read."},
    };
    for (const auto& c : cases) {
        auto face = FontconfigFonts::open({c.path, 0, "X", "X"});
        try {
            fw::fonts::rebuild(*face, "X");
            ADD_FAILURE() << c.path << " gave a file";
        } catch (const fw::Fail& f) {
            EXPECT_EQ(f.words, c.words) << c.path;
        }
    }
}

TEST(InstalledFonts, TextIsTheRebuiltFile) {
    // A face of a CFF collection (tens of megabytes, read in many pieces), a
    // TrueType face and a variable font at its default.
    FontconfigFonts fonts;
    for (const char* name : {"NotoSerifCJKjp-Bold", "DejaVuSans-Oblique", "Inter"}) {
        auto where = fonts.locate(name);
        ASSERT_TRUE(where) << name;
        std::string text = fw::fonts::rebuildBase64(*FontconfigFonts::open(*where), name);
        auto file = fw::fonts::rebuild(*FontconfigFonts::open(*where), name);
        EXPECT_TRUE(text == fw::base64(file.view())) << name;
    }
}

TEST(InstalledFonts, FileThatShrinksWhileReadAnswersAtOnce) {
    fw::test::TempDir dir;
    const auto copy = dir / "shrinking.ttf";
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", copy);
    auto face = FontconfigFonts::open({copy.string(), 0, "X", "X"});
    ASSERT_FALSE(face->tables().empty());
    std::filesystem::resize_file(copy, std::filesystem::file_size(copy) / 2);
    try {
        fw::fonts::rebuildBase64(*face, "X");
        ADD_FAILURE() << "a file from half a font";
    } catch (const fw::Fail& f) {
        EXPECT_EQ(f.words, "\u201CX\u201D can't be read.");
    }
}
