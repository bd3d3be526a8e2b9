/*
 * Runs the program's command line through runCli and checks exit status, standard output and
 * standard error together. Each test makes its own temporary root, and calls within a test share
 * it, so a later call can read what an earlier one stored. Status 0 goes with a normal answer, 1
 * with a reply line holding an error, and 2 with a usage sentence on standard error and empty
 * output. Single replies are parsed by only(), while the serve test pairs many replies by id.
 */
#include <gtest/gtest.h>

#include "bridge/Json.h"
#include "fakes/Cli.h"
#include "fakes/Fakes.h"

using fw::Json;
using fw::test::runCli;

namespace {
// The count check doesn't stop the test: with no output the result is a null Json, and with
// several lines the last one is parsed, so later checks still run.
Json only(const fw::test::CliResult& r) {
    auto lines = r.lines();
    EXPECT_EQ(lines.size(), 1u) << r.out;
    return lines.empty() ? Json() : Json::parse(lines.back());
}
}  // namespace

TEST(Cli, CallPrintsOneReplyLine) {
    fw::test::TempDir root;
    auto r = runCli({"call", "app"}, root.path());
    EXPECT_EQ(r.status, 0) << r.err;
    Json v = only(r);
    ASSERT_TRUE(v.contains("value"));
    EXPECT_EQ(v["value"].size(), 4u);
    EXPECT_EQ(v["value"]["debug"], false);

    r = runCli({"call", "saveText", R"({"name":"n.txt","text":"hi \u2028"})"}, root.path());
    EXPECT_EQ(only(r), (Json{{"value", true}}));
    EXPECT_TRUE(std::filesystem::exists(root / "data" / "Framewick" / "n.txt")) << "uses XDG_DATA_HOME";
    r = runCli({"call", "loadText", R"({"name":"n.txt"})"}, root.path());
    EXPECT_EQ(only(r), (Json{{"value", "hi \u2028"}}));
}

TEST(Cli, ErrorsAndExitStatuses) {
    fw::test::TempDir root;
    // A null error means a value is expected. Each args needs two entries, because the failure
    // message reads args[1].
    struct Case { std::vector<std::string> args; int status; const char* error; };
    const Case cases[] = {
        {{"call", "App"}, 1, "This Framewick app doesn't know \u201cApp\u201d yet. Update Framewick."},
        {{"call", ""}, 1, "This Framewick app doesn't know \u201c\u201d yet. Update Framewick."},
        {{"message", R"("just text")"}, 1, "That call had no name."},
        {{"message", R"({"fn":7})"}, 1, "That call had no name."},
        {{"call", "saveText", R"({"name":".x","text":"a"})"}, 1, "That name isn't allowed."},
        {{"call", "app", "[1,2]"}, 0, nullptr},  // args that are not a dictionary count as empty
    };
    for (const auto& c : cases) {
        auto r = runCli(c.args, root.path());
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        Json v = only(r);
        if (c.error) EXPECT_EQ(v["error"], c.error);
        else EXPECT_TRUE(v.contains("value"));
    }
}

TEST(Cli, UsageErrorsExitTwoWithASentence) {
    fw::test::TempDir root;
    const std::vector<std::vector<std::string>> bad = {
        {"call", "app", "{not json"}, {"message", "{"}, {"message"}, {"call"}, {"bogus"}, {"--nope", "call", "app"},
        {"call", "a", "{}", "extra"}, {"panel", "--web"}, {"panel", "--web", root.path().string()},
        {"--reload", "call", "app"}, {"--web", root.path().string(), "serve"},
    };
    for (const auto& args : bad) {
        auto r = runCli(args, root.path());
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("framewick: "), std::string::npos) << r.err;
    }
    auto help = runCli({"--help"}, root.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: framewick"), std::string::npos);
    auto version = runCli({"--version"}, root.path());
    EXPECT_EQ(version.status, 0);
    // rfind from position 0 can match only at the very start, so this is a prefix check.
    EXPECT_EQ(version.out.rfind("framewick ", 0), 0u);
}

TEST(Cli, ServeAnswersEachLineAndSurvivesGarbage) {
    fw::test::TempDir root;
    std::string input =
        "{\"id\":1,\"fn\":\"app\"}\n"
        "this is not json\n"
        "\n"
        "{\"id\":\"two\",\"fn\":\"exists\",\"args\":{\"path\":\"/\"}}\n"
        "[1,2]\n"
        "{\"id\":3,\"fn\":\"nope\"}\n";
    auto r = runCli({"serve"}, root.path(), input);
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = r.lines();
    // Six lines go in and five replies come out: the empty line gets none.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // Replies come in completion order: a malformed body is answered at once,
    // a call after its task has run. Pair them by id.
    std::map<std::string, Json> byId;
    // A multiset ignores the order of arrival but still counts duplicates.
    std::multiset<std::string> anonymous;
    for (const auto& l : lines) {
        Json v = Json::parse(l);
        if (v["id"].is_null()) anonymous.insert(v["error"].get<std::string>());
        else byId[v["id"].dump()] = v;
    }
    EXPECT_EQ(anonymous, (std::multiset<std::string>{"That line isn't JSON.", "That call had no name."}));
    EXPECT_TRUE(byId["1"].contains("value"));
    EXPECT_EQ(byId["\"two\""], (Json{{"id", "two"}, {"value", true}}));
    EXPECT_EQ(byId["3"]["error"], "This Framewick app doesn't know \u201cnope\u201d yet. Update Framewick.");
}
