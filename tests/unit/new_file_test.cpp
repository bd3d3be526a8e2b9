// A new file takes its name only once complete, both without a name (where
// the file system allows) and under a passing name (where it refuses).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fakes/Cli.h"
#include "fakes/Fakes.h"
#include "platform/linux/NewFile.h"

namespace {

namespace fs = std::filesystem;
using fw::platform::NewFile;
using Naming = NewFile::Naming;
using Way = NewFile::Way;

// Sorted because a directory is listed in no set order, and the tests compare whole lists. Hidden
// names are listed too, so a leftover passing file would show.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The mask drops the set-id and sticky bits, leaving the nine that a mode such as 0644 sets.
fs::perms permissions(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// The tests loop over both ways, so the two must behave alike apart from what shows before naming.
constexpr Way kWays[] = {Way::unnamed, Way::passing};
const char* wayName(Way w) { return w == Way::unnamed ? "unnamed" : "passing"; }

TEST(NewFile, ShowsOnlyOnceNamedWithTheModeAsked) {
    for (Way way : kWays) {
        for (mode_t mode : {0600, 0644}) {
            fw::test::TempDir dir;
            fw::test::putFile(dir / "keep.txt", "old");
            NewFile file(dir.path(), mode, way);
            ASSERT_TRUE(file.made()) << wayName(way);
            // The way asked must be the way taken; with a silent switch, both rounds could end up
            // testing the same one.
            EXPECT_EQ(file.unnamed(), way == Way::unnamed);
            ASSERT_TRUE(file.write("new"));
            // Until it is named, only a passing file shows, to its owner alone.
            auto before = entries(dir.path());
            if (way == Way::unnamed) {
                EXPECT_EQ(before, std::vector<fs::path>{dir / "keep.txt"});
            } else {
                ASSERT_EQ(before.size(), 2u);
                // Picks whichever of the two entries is not keep.txt, without relying on how the
                // passing name sorts.
                fs::path passing = before[0] == dir / "keep.txt" ? before[1] : before[0];
                EXPECT_EQ(passing.filename().string().rfind(".framewick-", 0), 0u) << passing;
                // Stays 0600 even in the round that asks for 0644; the wider mode may show only
                // once the file has its name.
                EXPECT_EQ(permissions(passing), fs::perms(0600)) << passing;
            }
            EXPECT_EQ(fw::test::fileText(dir / "keep.txt"), "old");

            ASSERT_TRUE(file.name(dir / "keep.txt", Naming::replacing)) << wayName(way) << " " << errno;
            EXPECT_EQ(fw::test::fileText(dir / "keep.txt"), "new");
            // The umask still applies, as for an ordinarily created file: 0644 under a umask of
            // 027 gives 0640.
            EXPECT_EQ(permissions(dir / "keep.txt"), fs::perms(mode) & ~fw::test::umaskNow()) << wayName(way);
            // A single entry also proves that the passing name went away with the naming.
            EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{dir / "keep.txt"}) << wayName(way);
        }
    }
}

TEST(NewFile, NeverReplacingFailsOnATakenNameAndLeavesItBe) {
    for (Way way : kWays) {
        fw::test::TempDir dir;
        fw::test::putFile(dir / "taken", "first");
        NewFile file(dir.path(), 0644, way);
        ASSERT_TRUE(file.made() && file.write("second"));
        errno = 0;
        bool named = file.name(dir / "taken", Naming::neverReplacing);
        // Saved at once, because the checks and their messages may make calls that change errno.
        int e = errno;
        EXPECT_FALSE(named) << wayName(way);
        EXPECT_EQ(e, EEXIST) << wayName(way);
        EXPECT_EQ(fw::test::fileText(dir / "taken"), "first");
        // Still without its name, it can take another.
        ASSERT_TRUE(file.name(dir / "free", Naming::neverReplacing)) << wayName(way);
        EXPECT_EQ(fw::test::fileText(dir / "free"), "second");
        EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{dir / "free", dir / "taken"})) << wayName(way);
    }
}

TEST(NewFile, OneNeverNamedLeavesNothing) {
    for (Way way : kWays) {
        fw::test::TempDir dir;
        fs::create_directory(dir / "folder");
        {
            // The inner block ends this object's life before the folder is listed below, so the
            // listing shows what its destructor left.
            NewFile file(dir.path(), 0644, way);
            ASSERT_TRUE(file.made() && file.write(std::string(1 << 20, 'x')));
            // A folder in the way: replacing fails, and the file stays unnamed.
            errno = 0;
            // A file can't replace a directory, so this fails with EISDIR and the object is
            // destroyed still unnamed, with a mebibyte already written.
            bool named = file.name(dir / "folder", Naming::replacing);
            int e = errno;
            EXPECT_FALSE(named) << wayName(way);
            EXPECT_EQ(e, EISDIR) << wayName(way);
        }
        EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{dir / "folder"}) << wayName(way);
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
    }
}

TEST(NewFile, AFolderThatIsNotThereSaysSo) {
    for (Way way : kWays) {
        fw::test::TempDir dir;
        NewFile file(dir / "missing", 0644, way);
        // The constructor reports through errno rather than by throwing, so errno is read before
        // anything else, even made(), can run.
        int e = errno;
        EXPECT_FALSE(file.made()) << wayName(way);
        EXPECT_EQ(e, ENOENT) << wayName(way);
    }
}

}  // namespace
