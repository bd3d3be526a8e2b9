// Moving a finished download into place without ever replacing a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fakes/Fakes.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::size_t count(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Another file system than the one `near` is on, if the machine has one
// (/dev/shm is a memory file system on most).
std::optional<fs::path> otherFileSystem(const fs::path& near) {
    struct stat a {}, b {};
    if (::stat(near.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
    return fs::path("/dev/shm");
}

TEST(MoveNew, MovesAndNeverReplaces) {
    fw::test::TempDir dir;
    fw::platform::LinuxFiles files(dir.path(), dir.path());
    write(dir / "a", "new");
    files.moveNew(dir / "a", dir / "b");
    EXPECT_EQ(read(dir / "b"), "new");
    EXPECT_FALSE(fs::exists(dir / "a"));

    write(dir / "c", "other");
    try {
        files.moveNew(dir / "c", dir / "b");
        ADD_FAILURE() << "replaced a file";
    } catch (const fw::platform::SystemError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Couldn't save \u201c" "b\u201d in \u201c" + dir.path().string() + "\u201d: File exists.");
    }
    EXPECT_EQ(read(dir / "b"), "new");
    EXPECT_EQ(read(dir / "c"), "other");
}

TEST(MoveNew, AcrossFileSystemsCopiesThenNames) {
    fw::test::TempDir dir;
    auto elsewhere = otherFileSystem(dir.path());
    if (!elsewhere) GTEST_SKIP() << "no second file system here";
    const fw::test::TempDir other(*elsewhere);
    fw::platform::LinuxFiles files(dir.path(), dir.path());
    std::string big(3 << 20, 'x');
    big[12345] = 'y';
    write(other / "download", big);
    files.moveNew(other / "download", dir / "saved");
    EXPECT_EQ(read(dir / "saved"), big);
    EXPECT_FALSE(fs::exists(other / "download"));

    // A taken name: the source stays, the target is untouched, and no
    // passing copy is left in the folder.
    write(other / "again", "second");
    EXPECT_THROW(files.moveNew(other / "again", dir / "saved"), fw::platform::SystemError);
    EXPECT_EQ(read(other / "again"), "second");
    EXPECT_EQ(read(dir / "saved"), big);
    EXPECT_EQ(count(dir.path()), 1u);
}

}  // namespace
