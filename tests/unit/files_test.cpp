/*
 * Runs the folder, naming and file-reading code against real files under the harness's home, data
 * and temp folders. Path helpers and piecewise reads are called directly, while saveText, loadText
 * and readText go through h.call, which hands back a value or an error text. The write tests check
 * replacement as a whole: a reader finds the old text or the new, and a failed or killed write
 * adds no entry to the folder. They rely on Linux process and descriptor behaviour, such as fork
 * and /proc/self/fd.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "bridge/Fail.h"
#include "fakes/Cli.h"
#include "fakes/Fakes.h"
#include "files/Folders.h"

using fw::Json;
using fw::test::Harness;
namespace fs = std::filesystem;

TEST(Folders, MoviesStaysInsideTheProductFolder) {
    Harness h;
    auto root = h.home / "Movies" / "Framewick";
    EXPECT_EQ(fw::files::movies(h.files), root);
    EXPECT_EQ(fw::files::movies(h.files), root) << "the second call finds the folder in place";
    struct Case { const char* sub; fs::path expected; };
    // A parent step at the root is dropped, not refused: "../x" becomes root / "x", and three of
    // them in a row still give the root. A leading slash doesn't make the path absolute, so "/etc"
    // lands inside the root as well.
    const Case cases[] = {
        {"a/b", root / "a" / "b"},
        {"../x", root / "x"},
        {"../../..", root},
        {"/etc", root / "etc"},
        {"./Takes//", root / "Takes"},
        {"", root},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::files::movies(h.files, c.sub), c.expected) << c.sub;
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.sub;
    }
    // This is where "../x" would have landed had its parent step been followed.
    EXPECT_FALSE(fs::exists(h.home / "Movies" / "x"));
}

TEST(Folders, MoviesPassesOnTheSystemsError) {
    Harness h;
    // The stream is a temporary, closed at the end of this statement, so the file is in place
    // before movies tries to make a folder of that name.
    std::ofstream(h.home / "Movies") << "a file where the folder should be";
    EXPECT_THROW(fw::files::movies(h.files), fw::platform::SystemError);
}

TEST(Folders, OwnFileNames) {
    Harness h;
    EXPECT_EQ(fw::files::ownFile(h.files, "notes.json"), h.data / "Framewick" / "notes.json");
    EXPECT_EQ(fw::files::ownFile(h.files, std::string(80, 'a')).filename(), std::string(80, 'a'));
    // 81 characters is one more than the longest accepted name, tested above. "x\n" catches a
    // check that overlooks a final line break. The last string needs its explicit length 3, or it
    // would end at the NUL and be just "a".
    for (std::string bad : {std::string(".hidden"), std::string("a/b"), std::string("a b"), std::string(81, 'a'), std::string(), std::string("x\n"),
                            std::string(".."), std::string("\u00e9"), std::string("a\0b", 3)}) {
        try {
            fw::files::ownFile(h.files, bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const fw::Fail& f) {
            EXPECT_EQ(f.words, "That name isn't allowed.");
        }
    }
}

TEST(Folders, SafeNames) {
    struct Case { std::string in, out; };
    // A run of characters that aren't allowed becomes one hyphen, so "***" gives "-" and the
    // four-byte emoji gives a single "-". Outer spaces are trimmed, a name with nothing left
    // becomes "take", and 60 characters is the cut. Dots stay: "../x" loses only its slash.
    const Case cases[] = {
        {"My clip: take #2", "My clip- take -2"},
        {"***", "-"},
        {"   ", "take"},
        {"", "take"},
        {std::string(100, 'x'), std::string(60, 'x')},
        {"../x", "..-x"},
        {"\u00c9t\u00e9 \U0001F3AC", "-t- -"},
        {"  padded  ", "padded"},
        {"a\tb\nc", "a-b-c"},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::files::safe(c.in), c.out) << c.in;
}

TEST(Folders, StampIsMillisecondsThatDoNotGoBack) {
    fw::platform::SystemClock clock;
    std::string last = fw::files::stamp(clock);
    EXPECT_EQ(last.size(), 13u);
    for (int i = 0; i < 50; ++i) {
        std::string s = fw::files::stamp(clock);
        EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos);
        // Equal stamps are accepted, since two calls can fall within the same millisecond. A stamp
        // is therefore no unique name by itself.
        EXPECT_GE(std::stoll(s), std::stoll(last));
        last = s;
    }
}

TEST(TextFiles, SaveLoadAndDelete) {
    Harness h;
    EXPECT_EQ(h.call("saveText", {{"name", "a.txt"}, {"text", "\u00e9"}}).value, true);
    EXPECT_EQ(h.call("loadText", {{"name", "a.txt"}}).value, "\u00e9");
    auto file = h.data / "Framewick" / "a.txt";
    // The mode must be exactly 0600: the owner reads and writes, and nobody else has access.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Text that isn't a string is stored in its written form, so the number 5 comes back as the
    // string "5".
    EXPECT_EQ(h.call("saveText", {{"name", "a.txt"}, {"text", 5}}).value, true);
    EXPECT_EQ(h.call("loadText", {{"name", "a.txt"}}).value, "5");

    // A null text deletes the file. Leaving the key out does the same, and it succeeds even when
    // the file is already gone.
    EXPECT_EQ(h.call("saveText", {{"name", "a.txt"}, {"text", nullptr}}).value, true);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(h.call("loadText", {{"name", "a.txt"}}).value, nullptr);
    EXPECT_EQ(h.call("saveText", {{"name", "a.txt"}}).value, true) << "deleting nothing is fine";

    // Written past the bridge, because these bytes aren't UTF-8. loadText answers null for them,
    // just as for a missing file.
    std::ofstream(file, std::ios::binary) << "\xff\xfe not text";
    EXPECT_EQ(h.call("loadText", {{"name", "a.txt"}}).value, nullptr);

    for (const char* call : {"saveText", "loadText"}) {
        auto o = h.call(call, {{"name", "../escape"}, {"text", "x"}});
        EXPECT_EQ(o.error, "That name isn't allowed.") << call;
    }
    EXPECT_FALSE(fs::exists(h.data / "escape"));
}

TEST(TextFiles, AWriteThatFailsLeavesNothingBehind) {
    Harness h;
    auto folder = fw::files::ownFolder(h.files);
    fs::create_directory(folder / "taken");  // a folder where the file would go: the rename fails
    auto o = h.call("saveText", {{"name", "taken"}, {"text", "x"}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "Couldn't save \u201ctaken\u201d: Is a directory.");
    int entries = 0;
    // The cast only quiets the unused-variable warning. The one entry expected is the folder
    // "taken" itself.
    for (auto& e : fs::directory_iterator(folder)) (void)e, ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file is left in the folder";
}

TEST(TextFiles, ReadersNeverSeeAHalfWrittenFile) {
    // A reader in another process reads the file over and over while the bridge
    // rewrites it with large texts of alternating content; every read is whole.
    Harness h;
    const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
    // The file must exist before the reader starts: a read of a missing file yields an empty
    // string, which would count as torn.
    ASSERT_TRUE(h.call("saveText", {{"name", "big.txt"}, {"text", a}}).ok);
    auto file = h.data / "Framewick" / "big.txt";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            // Opened anew on each pass. A descriptor keeps the file it was opened on even if the
            // name is given to another one meanwhile, so replacing by rename lets a pass finish on
            // whole content.
            std::ifstream in(file, std::ios::binary);
            std::string s((std::istreambuf_iterator<char>(in)), {});
            bool whole = (s == a || s == b);
            if (!whole) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(h.call("saveText", {{"name", "big.txt"}, {"text", i % 2 ? a : b}}).ok);
    while (reads < 20) std::this_thread::yield();
    stop = true;
    // Joined before torn is checked, so that the last pass is counted.
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(TextFiles, AWriterKilledHalfwayLeavesTheOldFileAndNothingElse) {
    Harness h;
    ASSERT_TRUE(h.call("saveText", {{"name", "big.txt"}, {"text", "old"}}).ok);
    auto folder = fw::files::ownFolder(h.files);
    auto file = folder / "big.txt";
    const std::string huge(64 << 20, 'z');
    // A kill may come after the last byte: then another writer tries, until
    // one is cut off halfway (the test holds the file it was writing, which
    // has part of the bytes).
    bool cut = false;
    for (int attempt = 0; attempt < 10 && !cut; ++attempt) {
        pid_t pid = fork();
        // The child writes through its own LinuxFiles and leaves with _exit, which runs no
        // destructors, so it can't tear down the harness copied from the parent.
        if (pid == 0) {
            fw::platform::LinuxFiles direct(h.home, h.data);
            direct.writeAtomic(file, huge, true);
            _exit(0);
        }
        // Has to come before the kill: once the process is dead, its open files can no longer be
        // found through it.
        auto writing = fw::test::WriteInProgress::find(pid, {folder});
        kill(pid, SIGKILL);
        int status;
        // After this the child can write no more, so the size compared below is final.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(writing) << "the writer wrote nothing into the folder";
        cut = writing->size() < huge.size();
        if (!cut) {
            // A kill that came too late may leave the huge text in place. Putting "old" back makes
            // the next attempt, and the final comparison, start from known content.
            ASSERT_TRUE(h.call("saveText", {{"name", "big.txt"}, {"text", "old"}}).ok);
        }
    }
    ASSERT_TRUE(cut) << "no kill came while the file was being written";
    EXPECT_EQ(fw::test::fileText(file), "old");
    std::vector<fs::path> entries;
    for (auto& e : fs::directory_iterator(folder)) entries.push_back(e.path());
    // SIGKILL gives the writer no chance to clean up, so a single entry means the partial bytes
    // have no name left in the folder.
    EXPECT_EQ(entries, std::vector<fs::path>{file});
}

TEST(ReadText, ExtensionsBundlesSizesAndMessages) {
    Harness h;
    auto dir = h.temp / "x";
    fs::create_directories(dir / "Project.fcpxmld");
    std::ofstream(dir / "Project.fcpxmld" / "Info.fcpxml") << "<fcpxml version=\"1.11\"/>";
    std::ofstream(dir / "A.FCPXML") << "<fcpxml/>\u00e9";
    std::ofstream(dir / "a.txt") << "text";
    auto read = [&](const fs::path& p) { return h.call("readText", {{"path", p.string()}}); };

    EXPECT_EQ(read(dir / "Project.fcpxmld").value, "<fcpxml version=\"1.11\"/>");
    // With a trailing slash, std::filesystem sees an empty last component and so no extension. The
    // bundle must be recognised all the same.
    EXPECT_EQ(read(dir / "Project.fcpxmld/").value, "<fcpxml version=\"1.11\"/>");
    EXPECT_EQ(read(dir / "A.FCPXML").value, "<fcpxml/>\u00e9");
    EXPECT_EQ(read(dir / "a.txt").error, "Drop a Final Cut XML (.fcpxml) file.");
    // A call without a path gets the same message as a wrong extension.
    EXPECT_EQ(h.call("readText").error, "Drop a Final Cut XML (.fcpxml) file.");
    EXPECT_EQ(read(dir / "b.fcpxml").error, "There's no file at " + (dir / "b.fcpxml").string() + ".");
    // For a bundle the message names the inner Info.fcpxml, the file that was actually looked for.
    EXPECT_EQ(read(dir / "Empty.fcpxmld").error,
              "There's no file at " + (dir / "Empty.fcpxmld" / "Info.fcpxml").string() + ".");

    // \xc3 needs a continuation byte and "(" isn't one. The plain .xml extension is accepted, so
    // the failure comes from the content.
    std::ofstream(dir / "bad.xml", std::ios::binary) << "<a>\xc3(</a>";
    auto bad = read(dir / "bad.xml");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("UTF-8"), std::string::npos);
}

TEST(ReadText, TheSizeLimitIsExact) {
    Harness h;
    auto exact = h.temp / "exact.fcpxml", over = h.temp / "over.fcpxml";
    // The comma expression creates an empty file, closes it and yields its path. resize_file then
    // extends it with zero bytes to 80 * 1024 * 1024 = 83,886,080.
    fs::resize_file((std::ofstream(exact).close(), exact), 83'886'080);
    fs::resize_file((std::ofstream(over).close(), over), 83'886'081);
    // NUL bytes are valid UTF-8: the file of exactly 80 MiB is read whole.
    auto ok = h.call("readText", {{"path", exact.string()}});
    ASSERT_TRUE(ok.ok) << ok.error;
    // get_ref looks at the string in place, without copying 80 MiB.
    EXPECT_EQ(ok.value.get_ref<const std::string&>().size(), 83'886'080u);
    EXPECT_EQ(h.call("readText", {{"path", over.string()}}).error, "That XML is over 80 MB.");
}

namespace {

// The bytes of a test file: a pattern that shows any piece out of place.
std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    // The pattern repeats every 251 bytes, which doesn't divide 65,536. The second piece therefore
    // begins at 25 * 7 = 175 instead of 0, and swapped pieces can't look alike.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
    return s;
}

// The descriptor this process has open on `file`, or -1.
int openDescriptor(const fs::path& file) {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The link holds an absolute, resolved path, so file must be given in that form to match.
        // An entry that can't be read gives an empty path and is passed over.
        if (fs::read_symlink(e.path(), ec) == file) return std::stoi(e.path().filename().string());
    }
    return -1;
}

}  // namespace

TEST(ReadPieces, WholePiecesInOrderOneAtATimeOnTheCallingThread) {
    Harness h;
    constexpr std::size_t kPiece = 65'536;
    auto file = h.temp / "pieces.bin";
    const std::string bytes = patterned(3 * kPiece + kPiece / 2);
    std::ofstream(file, std::ios::binary) << bytes;
    fw::platform::LinuxFiles files(h.home, h.data);
    const auto caller = std::this_thread::get_id();
    std::string got;
    std::vector<std::size_t> sizes;
    std::atomic<int> inside = 0;
    bool alone = true, here = true;
    auto read = files.readPieces(file, kPiece, [&](std::string_view piece) {
        // inside counts the sink calls in progress: it goes to 1 on entry and back to 0 at the
        // end, so an overlapping call would see 2.
        alone = alone && ++inside == 1;
        here = here && std::this_thread::get_id() == caller;
        got += piece;
        sizes.push_back(piece.size());
        // The file grows while it is read: what is added is read too.
        if (sizes.size() == 1) std::ofstream(file, std::ios::binary | std::ios::app) << "tail";
        --inside;
    });
    ASSERT_EQ(read.status, fw::platform::Files::Contents::Status::ok) << read.error;
    EXPECT_EQ(got, bytes + "tail");
    // Three and a half pieces were written, and the four bytes of "tail" join the last one: 32,768
    // + 4 = 32,772. A short piece may come only at the end.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kPiece, kPiece, kPiece, kPiece / 2 + 4}));
    EXPECT_TRUE(alone) << "the sink ran beside itself";
    EXPECT_TRUE(here) << "the sink ran on another thread";
}

TEST(ReadPieces, AReadThatFailsAfterTheFirstPieceIsReported) {
    Harness h;
    constexpr std::size_t kPiece = 65'536;
    auto file = h.temp / "failing.bin";
    std::ofstream(file, std::ios::binary) << patterned(4 * kPiece);
    fw::platform::LinuxFiles files(h.home, h.data);
    int pieces = 0;
    auto read = files.readPieces(file, kPiece, [&](std::string_view) {
        // The swap is made once, during the first piece. Later calls are only counted.
        if (++pieces > 1) return;
        // From here on the file's descriptor stands for a folder, which
        // every read refuses.
        int fd = openDescriptor(file);
        // Inside the lambda a failed ASSERT leaves only the sink, not the test.
        ASSERT_GE(fd, 0);
        int folder = ::open(h.temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // dup2 closes the file and puts the folder under the same number, so the reader goes on
        // using its descriptor and its next read fails with EISDIR.
        ASSERT_GE(::dup2(folder, fd), 0);
        ::close(folder);
    });
    EXPECT_EQ(read.status, fw::platform::Files::Contents::Status::failed);
    EXPECT_EQ(read.error, "The file \u201Cfailing.bin\u201D couldn't be read: Is a directory.");
    EXPECT_GE(pieces, 1);
    // A piece already read before the swap may still be delivered, so the count isn't fixed, but
    // all four would mean that the failure had no effect.
    EXPECT_LT(pieces, 4);
}
