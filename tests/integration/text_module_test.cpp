// The program as a process: ICU, libxml2, fontconfig and FreeType are the text
// module's, loaded by the first call or text that needs them, never by the
// program's start.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fakes/Cli.h"
#include "fakes/Fakes.h"

using fw::Json;

namespace {

struct Case {
    const char* fn;
    Json args;
};

// Calls that check a document or read the installed fonts.
const Case kTextCalls[] = {
    {"validate", {{"xml", "<fcpxml version=\"1.11\"><event/></fcpxml>"}}},
    {"fontName", {{"font", "No Such Face Anywhere"}}},
    {"fontData", {{"name", "DejaVuSans"}}},
};

}  // namespace

TEST(TextModule, TheProgramLeavesICUXmlAndFontsToItsModule) {
    std::string needed = fw::test::neededLibraries(FRAMEWICK_EXE);
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    for (const char* lib : {"libicu", "libxml2", "libfontconfig", "libfreetype"})
        EXPECT_EQ(needed.find(lib), std::string::npos) << lib;

    // The module beside the program answers them.
    fw::test::TempDir root;
    for (const auto& c : kTextCalls) {
        auto r = fw::test::runCli({"call", c.fn, c.args.dump()}, root.path());
        EXPECT_EQ(r.status, 0) << c.fn << r.out << r.err;
        EXPECT_TRUE(Json::parse(r.out, nullptr, false).contains("value")) << c.fn << r.out;
    }
}

// Without the module the calls that need it say so in one sentence, and the
// others still run. (An installed module would be found, so this runs only
// when none is installed.)
TEST(TextModule, WithoutItTheCallsThatNeedItSaySo) {
    if (fw::test::ProgramAlone::installed("text")) GTEST_SKIP() << "a text module is installed";
    fw::test::TempDir root;
    const fw::test::ProgramAlone alone(root.path());
    const std::string sentence = alone.missing("text");
    for (const auto& c : kTextCalls) {
        auto r = fw::test::runProgram(alone.exe, {"call", c.fn, c.args.dump()}, root.path());
        EXPECT_EQ(r.status, 1) << c.fn;
        EXPECT_EQ(Json::parse(r.out, nullptr, false), (Json{{"error", sentence}})) << c.fn << r.out;
    }
    const auto file = root / "a.txt";
    std::ofstream(file) << "abc";
    auto hash = fw::test::runProgram(alone.exe, {"call", "hash", Json{{"path", file.string()}}.dump()}, root.path());
    EXPECT_EQ(hash.status, 0) << hash.out << hash.err;
}
