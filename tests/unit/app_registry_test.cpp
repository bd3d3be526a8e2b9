// The apps folder: who runs (a registration counts only while its process
// holds it), who is active (the last activation of a running process), and
// the activation log read as it grows, starts afresh or holds rubbish.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/Fakes.h"
#include "platform/linux/AppRegistry.h"
#include "platform/linux/LinuxServices.h"

namespace apps = fw::platform::apps;
namespace fs = std::filesystem;
using fw::test::putFile;

TEST(AppRegistry, ARegistrationCountsWhileItsProcessHoldsIt) {
    fw::test::TempDir temp;
    fs::path folder = temp / "apps";
    const int self = static_cast<int>(::getpid());
    // Left behind by a process that died: nobody holds it.
    putFile(folder / "4194000.app", "[Application]\nIdentifier=com.apple.FinalCut\nLaunched=1\n");
    EXPECT_TRUE(apps::running(folder).empty());
    {
        apps::Registration reg(folder, "com.apple.FinalCut", temp / "Final Cut Pro.app");
        auto running = apps::running(folder);
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running[0].pid, self);
        EXPECT_EQ(running[0].identifier, "com.apple.FinalCut");
        EXPECT_EQ(running[0].bundle, temp / "Final Cut Pro.app");
        EXPECT_FALSE(fs::exists(folder / "4194000.app"));  // swept on registering

        fw::platform::LinuxWorkspace workspace(folder, {});
        auto listed = workspace.runningApplications("com.apple.FinalCut");
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_FALSE(workspace.isActive(listed[0]));
        reg.activate();
        EXPECT_TRUE(workspace.isActive(listed[0]));
        EXPECT_TRUE(workspace.runningApplications("com.apple.FinalCutApp").empty());
    }
    EXPECT_TRUE(apps::running(folder).empty());
    EXPECT_EQ(apps::lastActivated(folder), self);  // logged, but no longer running
}

TEST(AppRegistry, TheLogIsReadAsItGrowsAndWhenItStartsAfresh) {
    fw::test::TempDir temp;
    fs::path folder = temp / "apps";
    ASSERT_TRUE(apps::appendActivation(folder, 7, "com.example.before"));
    apps::LogReader reader(folder);
    EXPECT_TRUE(reader.added().empty());  // only what comes after

    ASSERT_TRUE(apps::appendActivation(folder, 11, "com.apple.FinalCut"));
    {
        // Rubbish between the lines is passed over.
        std::string junk = "not a line\n12 \n-3 com.x\n" + std::string(5000, 'x') + "\n13 com.x/../y\n";
        FILE* f = std::fopen((folder / apps::kActivationLog).c_str(), "a");
        std::fputs(junk.c_str(), f);
        std::fclose(f);
    }
    ASSERT_TRUE(apps::appendActivation(folder, 12, "com.framewick.Framewick"));
    auto added = reader.added();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].pid, 11);
    EXPECT_EQ(added[0].identifier, "com.apple.FinalCut");
    EXPECT_EQ(added[1].identifier, "com.framewick.Framewick");
    EXPECT_EQ(apps::lastActivated(folder), 12);

    // A log that has grown large starts afresh with the next activation.
    putFile(folder / apps::kActivationLog, std::string(300 * 1024, '\n'));
    reader.added();
    ASSERT_TRUE(apps::appendActivation(folder, 21, "com.apple.FinalCut"));
    EXPECT_LT(fs::file_size(folder / apps::kActivationLog), 100u);
    added = reader.added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].pid, 21);
}

TEST(AppRegistry, IdentifiersAndBundles) {
    for (const char* ok : {"com.apple.FinalCut", "a", "com.example.my-app_2"})
        EXPECT_TRUE(apps::isIdentifier(ok)) << ok;
    for (const char* bad : {"", "a b", "a/b", "../x", "com.apple.FinalCut\n", "é"})
        EXPECT_FALSE(apps::isIdentifier(bad)) << bad;
    EXPECT_FALSE(apps::isIdentifier(std::string(256, 'a')));

    fw::test::TempDir temp;
    fs::path bundle = temp / "Final Cut Pro.app";
    apps::writeBundle(bundle, "com.apple.FinalCut", "bin/run 'two words'");
    auto info = apps::readBundle(bundle, true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier, "com.apple.FinalCut");
    EXPECT_EQ(info->command, (std::vector<std::string>{(bundle / "Contents" / "bin/run").string(), "two words"}));

    putFile(bundle / "Contents" / "Info.ini", "[Bundle]\nIdentifier=../evil\nExecutable=/bin/true\n");
    EXPECT_FALSE(apps::readBundle(bundle));
    putFile(bundle / "Contents" / "Info.ini", "[Bundle]\nIdentifier=com.example.x\n");
    EXPECT_TRUE(apps::readBundle(bundle));
    EXPECT_FALSE(apps::readBundle(bundle, /*needCommand=*/true));
    EXPECT_FALSE(apps::readBundle(temp / "Missing.app"));
}
