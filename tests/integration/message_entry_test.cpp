// The program's entries (`serve`, `call`, `message`) with input that used to
// crash them or lose a reply: nesting as deep as the input likes, numbers
// beyond a double, ids that only their text keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/Json.h"
#include "fakes/Cli.h"
#include "fakes/Fakes.h"

using fw::Json;
using fw::test::runCli;

namespace {

std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const char* const kTooDeep = "That line nests values more than 200 deep.";

}  // namespace

// Every line gets exactly one reply, in which its id stands exactly as it was
// written, and serve goes on answering the lines after it.
TEST(MessageEntry, ServeAnswersEveryLineWithItsIdAsWritten) {
    fw::test::TempDir root;
    struct Case {
        std::string line;
        std::string reply;  // the whole reply line
    } cases[] = {
        {"{\"id\":" + deep(30000) + ",\"fn\":\"app\"}",
         "{\"id\":" + deep(30000) + ",\"error\":\"" + kTooDeep + "\"}"},
        {R"({"id":1,"fn":"saveText","args":{"name":"a.txt","text":)" + deep(30000) + "}}",
         "{\"id\":1,\"error\":\"" + std::string(kTooDeep) + "\"}"},
        {R"({"id":2,"fn":"exists","args":{"path":)" + deep(30000) + "}}",
         "{\"id\":2,\"error\":\"" + std::string(kTooDeep) + "\"}"},
        {R"({"id":3,"fn":"exists","args":{"path":1e400}})", R"({"id":3,"value":false})"},
        {R"({"id":-1e999,"fn":"exists","args":{"path":-1e999}})", R"({"id":-1e999,"value":false})"},
        {R"({"id":123456789012345678901234567890,"fn":"exists"})", R"({"id":123456789012345678901234567890,"value":false})"},
        {R"({"id":-0.0,"fn":"exists"})", R"({"id":-0.0,"value":false})"},
        {R"({"id":1.50,"fn":"unlisten"})", R"({"id":1.50,"value":true})"},
        {R"({ "id" : [1, {"a":"b"}] , "fn":"unlisten"})", R"({"id":[1, {"a":"b"}],"value":true})"},
        {R"({"id":4,"fn":"saveText","args":{"name":"n.txt","text":1e400}})", R"({"id":4,"value":true})"},
        {"not json", R"({"id":null,"error":"That line isn't JSON."})"},
        {R"({"id":5,"host":"play"})", R"({"id":5,"error":"There's no simulated Final Cut; start with --host FILE."})"},
        {R"({"id":"last","fn":"unlisten"})", R"({"id":"last","value":true})"},
    };
    std::string input;
    for (const auto& c : cases) input += c.line + "\n\n";  // blank lines get no reply
    auto r = runCli({"serve"}, root.path(), input);
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), std::size(cases)) << r.err;
    // Replies come in completion order: compare them as a set.
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.reply);
    std::sort(expected.begin(), expected.end());
    std::sort(lines.begin(), lines.end());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 200), expected[i].substr(0, 200));
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
}

TEST(MessageEntry, CallAndMessageReadDeepAndLargeNumbers) {
    fw::test::TempDir root;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the reply line, or, for a usage error, standard error's first line
    } cases[] = {
        {{"call", "exists", "{\"path\":" + deep(30000) + "}"}, 2, "framewick: ARGS_JSON nests values more than 200 deep."},
        {{"message", "{\"fn\":\"app\",\"args\":" + deep(30000) + "}"}, 2,
         "framewick: BODY_JSON nests values more than 200 deep."},
        {{"call", "exists", R"({"path":1e400})"}, 0, R"({"value":false})"},
        {{"message", R"({"fn":"exists","args":{"path":-1e999}})"}, 0, R"({"value":false})"},
        {{"message", R"({"fn":1e400})"}, 1, R"({"error":"That call had no name."})"},
        {{"call", "unlisten", deep(200)}, 0, R"({"value":true})"},
    };
    for (const auto& c : cases) {
        auto r = runCli(c.args, root.path());
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args.back().substr(0, 40) << r.err;
        std::string got = c.status == 2 ? r.err.substr(0, r.err.find('\n')) : r.out.substr(0, r.out.find('\n'));
        EXPECT_EQ(got, c.out) << c.args.back().substr(0, 40);
    }
}

// A line longer than a line may be is answered and skipped, and the lines
// after it are read as usual.
TEST(MessageEntry, ServeSkipsAnOverlongLine) {
    fw::test::TempDir root;
    std::string input = R"({"id":1,"fn":"saveText","args":{"name":"big.txt","text":")";
    input.append((std::size_t{512} << 20) + 10, 'x');
    input += "\"}}\n{\"id\":2,\"fn\":\"unlisten\"}\n";
    auto r = runCli({"serve"}, root.path(), input);
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"id":null,"error":"That line is longer than the 536,870,912 bytes a line can hold."})");
    EXPECT_EQ(lines[1], R"({"id":2,"value":true})");
    EXPECT_FALSE(std::filesystem::exists(root / "data" / "Framewick" / "big.txt"));
}
