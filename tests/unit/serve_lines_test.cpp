/*
 * Checks the line protocol in the order data takes through it: bytes are cut into lines, a line is
 * sorted into a request, and an outcome is written as a reply line. The request's id travels as
 * raw JSON text from readServeLine to replyLine, so numbers that no numeric type could hold come
 * back unchanged. Each stage is tested alone, with plain strings at its edges.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cli/ServeLines.h"

using fw::Json;
using fw::app::LineSplitter;
using fw::app::ServeRequest;

namespace {

// The lines `input` is cut into when it arrives in pieces of `piece` bytes;
// an overlong line shows as "<long>".
std::vector<std::string> cut(std::string_view input, std::size_t piece, std::size_t most) {
    std::vector<std::string> lines;
    // The splitter hands over nullopt for a line over the bound, so such a line is told apart from
    // an empty one.
    LineSplitter splitter([&](std::optional<std::string> line) { lines.push_back(line ? *line : "<long>"); }, most);
    // piece must be at least 1 or the loop would not advance. substr shortens the last piece by
    // itself.
    for (std::size_t at = 0; at < input.size(); at += piece) splitter.feed(input.substr(at, piece));
    // Delivers a last line that has no newline. After a final newline there is nothing left over,
    // so "a\nbb\n" gives two lines and not three.
    splitter.finish();
    return lines;
}

}  // namespace

// However the bytes arrive, the same lines come out, and a line over the
// bound is reported once without being kept.
TEST(ServeLines, LinesAreCutTheSameWhateverThePieces) {
    // With a bound of 8, eight bytes pass and nine do not. The 25-digit line yields one "<long>",
    // not one for each 8 bytes, and the empty line after it is still seen.
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nbb\n", {"a", "bb"}},
        {"a\n\nlast", {"a", "", "last"}},
        {"", {}},
        {"\n", {""}},
        {"12345678\n123456789\nok\n", {"12345678", "<long>", "ok"}},
        {"123456789", {"<long>"}},
        {"1234567890123456789012345\n\n", {"<long>", ""}},
    };
    for (const auto& c : cases)
        for (std::size_t piece = 1; piece <= c.input.size() + 1; ++piece)
            EXPECT_EQ(cut(c.input, piece, 8), c.lines) << c.input << " in pieces of " << piece;
}

TEST(ServeLines, EachLineIsOneRequestWithItsIdAsWritten) {
    // Balanced brackets, 30000 deep: valid JSON that breaks only the nesting limit.
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    using K = ServeRequest::Kind;
    // A line nested too deep still gives its id, even when the id is the deep value, so the reply
    // can be matched. A line that isn't JSON gives null, although an id of 5 stood before the
    // damage. A byte that isn't UTF-8 is replaced by U+FFFD.
    struct Case {
        std::string line;
        K kind;
        std::string id;
        std::string error;
    } cases[] = {
        {"", K::blank, "null", ""},
        {" \t\r", K::blank, "null", ""},
        {R"({"id":7,"fn":"app"})", K::call, "7", ""},
        {R"({"id":123456789012345678901234567890,"fn":"app"})", K::call, "123456789012345678901234567890", ""},
        {R"({"id":-0.0,"fn":"app"})", K::call, "-0.0", ""},
        {R"({"id":1e400,"fn":"app"})", K::call, "1e400", ""},
        {R"({"id": "x\u00e9" ,"fn":"app"})", K::call, R"("x\u00e9")", ""},
        {"{\"id\":\"\xff\",\"fn\":\"app\"}", K::call, "\"\xef\xbf\xbd\"", ""},
        {R"({"fn":"app"})", K::call, "null", ""},
        {R"(["not","an","object"])", K::call, "null", ""},
        {R"({"id":3,"host":"play"})", K::host, "3", ""},
        {"{\"id\":" + deep + ",\"fn\":\"app\"}", K::reply, deep, "That line nests values more than 200 deep."},
        {R"({"id":4,"fn":"exists","args":{"path":)" + deep + "}}", K::reply, "4",
         "That line nests values more than 200 deep."},
        {"not json", K::reply, "null", "That line isn't JSON."},
        {"{\"id\":5,\"fn\":" + std::string(30000, '['), K::reply, "null", "That line isn't JSON."},
    };
    for (const auto& c : cases) {
        ServeRequest r = fw::app::readServeLine(c.line);
        // Only the first 60 bytes go into a failure message, since some lines run to 60000 bytes.
        EXPECT_EQ(r.kind, c.kind) << c.line.substr(0, 60);
        EXPECT_EQ(r.id, c.id) << c.line.substr(0, 60);
        EXPECT_EQ(r.error, c.error) << c.line.substr(0, 60);
        if (r.kind == K::host) EXPECT_EQ(r.command, "play");
    }
}

TEST(ServeLines, ReplyLinesAreJsonWithTheIdFirst) {
    // The id is placed in the reply as text and not parsed again; 1e400 is beyond a double and
    // would not survive that.
    EXPECT_EQ(fw::app::replyLine(fw::Outcome::success(Json{{"a", 1}}), "1e400"), R"({"id":1e400,"value":{"a":1}})");
    EXPECT_EQ(fw::app::replyLine(fw::Outcome::failure("No \u201cx\u201d."), "null"),
              "{\"id\":null,\"error\":\"No \u201cx\u201d.\"}");
    // An empty id leaves the key out altogether, whereas the text "null" writes it with a null
    // value.
    EXPECT_EQ(fw::app::replyLine(fw::Outcome::success(nullptr), ""), R"({"value":null})");
    EXPECT_EQ(fw::app::replyLine(fw::Outcome::success(std::string("\xff")), "2"), "{\"id\":2,\"value\":\"\xef\xbf\xbd\"}");
}
