// Writes through the program itself, run as a process: a signal, the
// file-size limit, a full disk or a closed output never leave part of a file,
// never leave a file under a passing name, and never end `serve` unasked.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/Json.h"
#include "fakes/Cli.h"
#include "fakes/Fakes.h"
#include "fakes/HttpServer.h"

using fw::Json;

namespace {

namespace fs = std::filesystem;

// Every file under `folder`, hidden ones too; none when it isn't there.
std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(folder, ec))
        if (!e.is_directory()) out.push_back(e.path());
    return out;
}

std::string callLine(int id, const std::string& fn, Json args) {
    return Json{{"id", id}, {"fn", fn}, {"args", std::move(args)}}.dump();
}
std::string saveLine(int id, const std::string& text) {
    return callLine(id, "saveText", {{"name", "keep.txt"}, {"text", text}});
}
std::string loadLine(int id) { return callLine(id, "loadText", {{"name", "keep.txt"}}); }

const char* signalName(int s) { return s == SIGTERM ? "SIGTERM" : s == SIGINT ? "SIGINT" : "SIGKILL"; }

// A home, data and temporary folder for one run of the program: the private
// folder holds keep.txt ("old"), the temporary folder starts empty.
struct Root {
    fw::test::TempDir dir;
    fs::path tmp = dir / "tmp";
    fs::path home, data, own, keep, product;

    Root() {
        fs::create_directories(tmp);
        placeIn(dir.path());
    }
    // The home and data folders inside `base`.
    void placeIn(const fs::path& base) {
        home = base / "home";
        data = base / "data";
        own = data / "Framewick";
        keep = own / "keep.txt";
        product = home / "Movies" / "Framewick";
        keepOld();
    }
    void keepOld() {
        fw::test::putFile(keep, "old");
        fs::permissions(keep, fs::perms::owner_read | fs::perms::owner_write);
    }
    fw::test::CliProcess::Setup setup(std::vector<std::string> env = {}) const {
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_DATA_HOME=" + data.string());
        env.push_back("TMPDIR=" + tmp.string());
        return {std::move(env), std::nullopt};
    }
    // Nothing but the old keep.txt in the private folder, no file in the
    // product and temporary folders.
    void expectUntouched(const std::string& what) const {
        EXPECT_EQ(fw::test::fileText(keep), "old") << what;
        EXPECT_EQ(filesUnder(own), std::vector<fs::path>{keep}) << what;
        EXPECT_EQ(filesUnder(product), std::vector<fs::path>{}) << what;
        EXPECT_EQ(filesUnder(tmp), std::vector<fs::path>{}) << what;
    }
};

// The program ended by `signal` while it writes a file (started by `line`)
// into one of the root's folders, as often as it takes for the signal to come
// while the file is being written: the file then holds part of its bytes.
// Before each new try `reset` puts things back as they were.
void interrupt(const Root& root, const fw::test::CliProcess::Setup& setup, const std::string& line,
               std::uint64_t total, int signal, const std::function<void()>& reset) {
    bool cut = false;
    for (int attempt = 0; attempt < 10 && !cut; ++attempt) {
        fw::test::CliProcess serve({"serve"}, root.dir.path(), setup);
        ASSERT_TRUE(serve.send(line));
        auto writing = fw::test::WriteInProgress::find(serve.pid(), {root.own, root.product, root.tmp});
        ::kill(serve.pid(), signal);
        EXPECT_EQ(serve.wait(), 128 + signal) << signalName(signal) << ": " << serve.errors();
        ASSERT_TRUE(writing) << signalName(signal) << ": no file was being written";
        cut = writing->size() < total;
        if (!cut) reset();
    }
    EXPECT_TRUE(cut) << signalName(signal) << " never came while the file was being written";
}

TEST(InterruptedWrites, ASignalDuringASaveLeavesTheOldFileAndNothingElse) {
    const std::string text(16 << 20, 'n');
    const std::string line = saveLine(1, text);
    for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
        Root root;
        interrupt(root, root.setup(), line, text.size(), signal, [&] { root.keepOld(); });
        root.expectUntouched(signalName(signal));
    }
}

TEST(InterruptedWrites, ASignalDuringADownloadLeavesNothing) {
    fw::test::HttpServer server;
    // Three million bytes over about three seconds.
    const std::uint64_t total = 3'000'000;
    const std::string line = callLine(
        1, "download", {{"url", server.https("/blob/3000000?pieces=30&pause=0.1")}, {"name", "big"}});
    for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
        Root root;
        auto setup = root.setup({"FRAMEWICK_TEST_CA=" + server.authority().string()});
        // The download's folder is made before the body comes.
        interrupt(root, setup, line, total, signal, [&] { fs::remove_all(root.product); });
        root.expectUntouched(signalName(signal));
    }
}

// What `serve` answers for each line of a run whose writes all fail: the
// sentence for the over-large write, then "old" for reading keep.txt back,
// which shows it goes on answering.
void expectFailedWrites(fw::test::CliProcess& serve, const std::vector<std::pair<std::string, std::string>>& cases) {
    int id = 0;
    for (const auto& [line, sentence] : cases) {
        ++id;
        ASSERT_TRUE(serve.send(line));
        auto answer = serve.readLine();
        ASSERT_TRUE(answer) << line.substr(0, 80) << ": " << serve.errors();
        EXPECT_EQ(Json::parse(*answer), (Json{{"id", id}, {"error", sentence}})) << line.substr(0, 80);
        ASSERT_TRUE(serve.send(loadLine(100 + id)));
        auto back = serve.readLine();
        ASSERT_TRUE(back) << serve.errors();
        EXPECT_EQ(Json::parse(*back), (Json{{"id", 100 + id}, {"value", "old"}}));
    }
    serve.closeInput();
    EXPECT_EQ(serve.wait(), 0) << serve.errors();
}

TEST(WriteLimits, OverTheFileSizeLimitAWriteFailsWithASentenceAndServeGoesOn) {
    fw::test::HttpServer server;
    Root root;
    auto setup = root.setup({"FRAMEWICK_TEST_CA=" + server.authority().string()});
    setup.fileSizeLimit = 1 << 20;
    fw::test::CliProcess serve({"serve"}, root.dir.path(), setup);
    expectFailedWrites(
        serve, {
                   {saveLine(1, std::string(2 << 20, 'n')), "Couldn't save \u201ckeep.txt\u201d: File too large."},
                   {callLine(2, "download", {{"url", server.https("/blob/3000000?pieces=3")}, {"name", "big"}}),
                    "Couldn't save the download in \u201c" + root.product.string() + "\u201d: File too large."},
               });
    root.expectUntouched("over the limit");
}

// A memory file system of 1 MiB mounted on a folder for the life of the
// object, where the system lets the test mount one.
struct SmallDisk {
    fs::path where;
    bool mounted = false;
    std::string why;
    explicit SmallDisk(fs::path folder) : where(std::move(folder)) {
        fs::create_directories(where);
        mounted = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
        if (!mounted) why = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted) ::umount2(where.c_str(), MNT_DETACH);
    }
};

TEST(WriteLimits, OnAFullDiskTheSentenceNamesTheUsersFile) {
    fw::test::HttpServer server;
    Root root;
    // The whole home and data folders on the small disk.
    SmallDisk disk(root.dir / "disk");
    if (!disk.mounted) GTEST_SKIP() << "no memory file system can be mounted here: " << disk.why;
    root.placeIn(disk.where);
    auto setup = root.setup({"FRAMEWICK_TEST_CA=" + server.authority().string()});
    fw::test::CliProcess serve({"serve"}, root.dir.path(), setup);
    expectFailedWrites(
        serve,
        {
            {saveLine(1, std::string(2 << 20, 'n')), "Couldn't save \u201ckeep.txt\u201d: No space left on device."},
            {callLine(2, "download", {{"url", server.https("/blob/3000000?pieces=3")}, {"name", "big"}}),
             "Couldn't save the download in \u201c" + root.product.string() + "\u201d: No space left on device."},
        });
    root.expectUntouched("on a full disk");
}

TEST(ClosedOutput, ServeGoesOnWithItsLinesAndSaysTheAnswersWereLost) {
    Root root;
    fw::test::CliProcess serve({"serve"}, root.dir.path(), root.setup());
    serve.closeOutput();
    ASSERT_TRUE(serve.send(saveLine(1, "first")));
    ASSERT_TRUE(serve.send(callLine(2, "saveText", {{"name", "other.txt"}, {"text", "second"}})));
    serve.closeInput();
    EXPECT_EQ(serve.wait(), 1) << "ended by a signal instead: " << serve.errors();
    EXPECT_EQ(serve.errors(), "framewick: The answers couldn't be written: Broken pipe.\n");
    EXPECT_EQ(fw::test::fileText(root.keep), "first");
    EXPECT_EQ(fw::test::fileText(root.own / "other.txt"), "second");
}

}  // namespace
