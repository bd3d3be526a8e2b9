// The program as a process: libcurl (and the TLS, HTTP/2, Kerberos and LDAP
// libraries it brings) is the network module's, loaded by the first network
// call, never by the program's start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "fakes/Cli.h"
#include "fakes/Fakes.h"

namespace fs = std::filesystem;
using fw::Json;

TEST(NetworkModule, TheProgramLeavesLibcurlToItsModule) {
    std::string needed = fw::test::neededLibraries(FRAMEWICK_EXE);
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    for (const char* lib : {"libcurl", "libssl", "libnghttp2", "libgnutls", "libldap", "libgssapi"})
        EXPECT_EQ(needed.find(lib), std::string::npos) << lib;

    // The module beside the program reads the links.
    fw::test::TempDir root;
    struct Case {
        const char* fn;
        Json args;
        Json answer;
    } cases[] = {
        {"request", {{"url", "ftp://127.0.0.1:1/x"}},
         {{"value", {{"status", 0}, {"text", ""}, {"error", "That address isn't allowed."}}}}},
        {"open", {{"url", "http://127.0.0.1:1/"}}, {{"error", "That link isn't allowed."}}},
    };
    for (const auto& c : cases) {
        auto r = fw::test::runCli({"call", c.fn, c.args.dump()}, root.path());
        EXPECT_EQ(Json::parse(r.out, nullptr, false), c.answer) << c.fn << r.err;
    }
}

// A program run by the tests opens links with the tests' stand-in, never with
// the desktop's browser: the link is noted in the run's folder.
TEST(NetworkModule, LinksOpenWithTheTestsOpener) {
    fw::test::TempDir root;
    const std::string link = "https://127.0.0.1:1/signin?x=1";
    auto r = fw::test::runCli({"call", "open", Json{{"url", link}}.dump()}, root.path());
    EXPECT_EQ(Json::parse(r.out, nullptr, false), (Json{{"value", true}})) << r.err;
    // The opener runs on its own after the call has answered.
    const auto noted = root / "opened";
    for (int i = 0; i < 200 && fw::test::fileText(noted).empty(); ++i) usleep(50'000);
    EXPECT_EQ(fw::test::fileText(noted), link + "\n");
}

// Without the module each network call says so in one sentence, and the
// other calls still run. (An installed module would be found, so this runs
// only when none is installed.)
TEST(NetworkModule, WithoutItTheNetworkCallsSaySo) {
    if (fw::test::ProgramAlone::installed("network")) GTEST_SKIP() << "a network module is installed";
    fw::test::TempDir root;
    const fw::test::ProgramAlone alone(root.path());
    const fs::path& exe = alone.exe;
    const std::string sentence = alone.missing("network");
    // A module found after all would find nothing here: no server listens on
    // port 1 of the loopback address, and the desktop's opener is the test's.
    const Json link{{"url", "https://127.0.0.1:1/x"}};
    for (const char* fn : {"request", "stream", "download", "upload", "open", "listen"}) {
        Json args = std::string(fn) == "listen" ? Json{{"state", "s"}, {"ports", {0}}} : link;
        auto r = fw::test::runProgram(exe, {"call", fn, args.dump()}, root.path());
        EXPECT_EQ(r.status, 1) << fn;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(Json::parse(r.out, nullptr, false), (Json{{"error", sentence}})) << fn;
    }
    auto pkce = fw::test::runProgram(exe, {"call", "pkce"}, root.path());
    EXPECT_EQ(pkce.status, 0) << pkce.err;
    EXPECT_EQ(pkce.out.rfind("{\"value\":{", 0), 0u) << pkce.out;
}

// Installed under any prefix (cmake --install --prefix, a package), the
// program finds its modules under that prefix: <prefix>/bin/framewick and
// <prefix>/<libdir>/framewick/.
TEST(NetworkModule, FoundUnderThePrefixTheProgramIsInstalledIn) {
    // A module where the build installs them would be found there instead.
    if (fw::test::ProgramAlone::installed("network")) GTEST_SKIP() << "a network module is installed";
    fw::test::TempDir root;
    const fs::path built = fs::path(FRAMEWICK_EXE).parent_path() / "libframewick-network.so";
    const fs::path exe = root / "bin" / "framewick";
    const fs::path modules = root / FRAMEWICK_MODULE_SUBDIR;
    fs::create_directories(exe.parent_path());
    fs::create_directories(modules);
    fs::copy_file(FRAMEWICK_EXE, exe);
    fs::copy_file(built, modules / built.filename());
    auto r = fw::test::runProgram(exe, {"call", "request", Json{{"url", "https://127.0.0.1:1/x"}}.dump()}, root.path());
    // The module tried: nothing listens on port 1.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Json::parse(r.out, nullptr, false)["value"]["error"], "Couldn't connect to the server.") << r.out;
}
