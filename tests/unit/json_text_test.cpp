#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "bridge/JsonText.h"
#include "bridge/Utf8.h"

using fw::Json;

// The fast reader and writer must agree with the value library on every text.
TEST(JsonText, ReadsWhatTheValueLibraryReads) {
    const std::string texts[] = {
        R"({"fn":"app"})",
        R"({"fn":"saveText","args":{"name":"a","text":"caf\u00e9 \ud83c\udfac \"q\" \\ \n"}})",
        R"([1,-2,3.5,1e300,-0.0,18446744073709551615,-9223372036854775808,true,false,null,""])",
        R"({"dup":1,"dup":2})",
        R"(123456789012345678901234567890)",   // beyond 64 bits: read as a double
        R"([[[[[[[[[[]]]]]]]]]])",
        R"(  {"a" : [ ] , "b" : { } }  )",
        "\"\u2028\u2029\"",
    };
    for (const auto& t : texts) {
        EXPECT_EQ(fw::parseJson(t), Json::parse(t)) << t;
        // The same text beside a number the fast parser refuses, so the
        // careful reader reads it too.
        Json both = fw::parseJson("[" + t + ",1e400]");
        EXPECT_EQ(both[0], Json::parse(t)) << t;
        EXPECT_EQ(both[0].dump(), Json::parse(t).dump()) << t;
    }
}

TEST(JsonText, RefusesWhatIsNotJson) {
    const std::string bad[] = {"", "{", "{not json", "[1,]", "'x'", "nul", "{\"a\":1}x", "01", "1.", "-", "1e",
                               "\"\x01\"", "\"\\x\"", "\"\\u12\"", "[1 2]", "{\"a\" 1}", "{1:2}", "[", "]",
                               "\"open", std::string(300, '[') + "x" + std::string(300, ']')};
    for (const auto& t : bad) {
        try {
            fw::parseJson(t);
            ADD_FAILURE() << "read: " << t.substr(0, 40);
        } catch (const fw::JsonError& e) {
            EXPECT_EQ(e.kind, fw::JsonError::Kind::notJson) << t.substr(0, 40);
        }
    }
}

// What JSON allows but a double, a 64-bit integer or UTF-8 can't hold is read
// as near as it comes, never refused: a page or a line with such a value
// still gets its answer.
TEST(JsonText, ReadsEveryNumberAndRepairsText) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        Json value;
    } cases[] = {
        {"1e400", inf},
        {"-1e999", -inf},
        {"[1e-400]", Json::array({0.0})},
        {"{\"a\":1e400,\"b\":\"\xff\"}", Json{{"a", inf}, {"b", "\ufffd"}}},
        {"123456789012345678901234567890", 1.2345678901234568e+29},
        {"-123456789012345678901234567890", -1.2345678901234568e+29},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"\"\xff\"", "\ufffd"},
        {"\"a\xc3(\"", "a\ufffd("},
        {"\"\\ud800\"", "\ufffd"},
        {"\"\\udc00x\"", "\ufffdx"},
        {"\"\\ud800\\u0041\"", "\ufffdA"},
        {"\"\\ud83c\\udfac\"", "\U0001F3AC"},
        {"[1e400,{\"k\":[\"\xe2\x80\"]}]", Json::array({inf, Json{{"k", Json::array({"\ufffd"})}}})},
    };
    for (const auto& c : cases) {
        Json v = fw::parseJson(c.text);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(v.type(), c.value.type()) << c.text;
    }
    EXPECT_TRUE(std::signbit(fw::parseJson("-0.0").get<double>()));
}

// Nesting is bounded where text is read, without recursion however deep
// the text goes; a text nested too deep but JSON says so.
TEST(JsonText, NestingIsBoundedWithoutRecursion) {
    auto nested = [](std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
        std::string t;
        for (std::size_t i = 0; i < depth; ++i) t += open;
        t += inner;
        for (std::size_t i = 0; i < depth; ++i) t += close;
        return t;
    };
    const std::size_t limit = fw::kMaxJsonDepth;
    for (auto [open, inner, close] : {std::tuple{"[", "1", "]"}, std::tuple{"{\"a\":", "1", "}"},
                                      std::tuple{"[", "1e400", "]"}}) {
        EXPECT_NO_THROW(fw::parseJson(nested(limit, open, inner, close))) << open;
        for (std::size_t depth : {limit + 1, std::size_t{100000}}) {
            try {
                fw::parseJson(nested(depth, open, inner, close));
                ADD_FAILURE() << depth;
            } catch (const fw::JsonError& e) {
                EXPECT_EQ(e.kind, fw::JsonError::Kind::tooDeep) << open << depth;
            }
        }
    }
}

// A member's text exactly as written, whatever it holds.
TEST(JsonText, MemberTextAsWritten) {
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    struct Case {
        std::string json;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"id":123456789012345678901234567890,"fn":"app"})", "123456789012345678901234567890"},
        {R"({"id":-0.0})", "-0.0"},
        {R"({"id":1e400})", "1e400"},
        {R"({ "id" : "a\"}b" , "x":1})", R"("a\"}b")"},
        {R"({"\u0069d":{"a":[1,{"id":2}]}})", R"({"a":[1,{"id":2}]})"},
        {R"({"id":1,"id":2})", "2"},
        {R"({"x":{"id":1}})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {R"("id")", std::nullopt},
        {"{\"id\":" + deep + "}", deep},
    };
    for (const auto& c : cases) {
        auto got = fw::memberText(c.json, "id");
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.id) << c.json.substr(0, 60);
    }
}

namespace {

// Whitespace between the tokens of a JSON text (inside strings it is text).
std::size_t blanksBetweenTokens(std::string_view text) {
    std::size_t blanks = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++blanks;
        }
    }
    return blanks;
}

}  // namespace

TEST(JsonText, WritesWhatReadsBackTheSame) {
    const Json values[] = {
        Json{{"n", "timeline"}, {"p", {{"fps", 29.97}, {"t", 3600}, {"ok", true}, {"x", nullptr}}}},
        Json("ctl \x01\x1f \b\f\n\r\t \" \\ / \u00e9 \u2028"),
        Json::array({0.1, 1e21, -5.0, 123456789012345ll, std::numeric_limits<std::uint64_t>::max()}),
        Json::object(),
        Json::array(),
    };
    ASSERT_EQ(blanksBetweenTokens("{ \"a b\\\" c\" : [1,\t2] }\n"), 6u);
    for (const auto& v : values) {
        std::string text = fw::writeJson(v);
        EXPECT_EQ(Json::parse(text), v) << text;
        EXPECT_EQ(blanksBetweenTokens(text), 0u) << "compact: " << text;
    }
    EXPECT_EQ(fw::writeJson(values[0]), R"({"n":"timeline","p":{"fps":29.97,"ok":true,"t":3600,"x":null}})");
    EXPECT_EQ(fw::writeJson(Json{{"a", 5.0}}), R"({"a":5})");
    EXPECT_EQ(fw::writeJson(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonText, TextThatIsNotUtf8) {
    Json bad = std::string("ab\xc3(");
    EXPECT_THROW(fw::writeJson(bad), std::invalid_argument);
    EXPECT_THROW(fw::writeJson(Json{{std::string("\xff"), 1}}), std::invalid_argument);
    std::string replaced = fw::writeJson(bad, fw::BadUtf8::Replace);
    EXPECT_EQ(Json::parse(replaced), "ab\ufffd(");
}

// Every text as the value library writes it (its repair of text that is not
// UTF-8 included), in keys and values, with line separators escaped or not;
// the measured size is the written one, so the text takes one allocation.
TEST(JsonText, StringsAsTheValueLibraryWritesThemMeasuredExactly) {
    std::string controls, offsets;
    for (char c = 0; c < 0x20; ++c) controls += c;
    // Each kind of byte at every place within 8-byte words of plain text.
    for (std::string_view odd : {"\"", "\\", "\n", "\x1f", "\u00e9", "\u2028", "\xff"})
        for (int at = 0; at < 9; ++at) offsets += std::string(at, 'a') + std::string(odd) + std::string(17 - at, 'b');
    const std::string texts[] = {
        offsets, offsets.substr(0, offsets.find('\xff')),
        "", "plain", "\"quoted\" \\back\\slash\\", controls + "\x7f", "/",
        "caf\u00e9 \u65e5\u672c \U0001F3AC", "\u2028", "a\u2028b\u2029c\u2028",
        "\u2027\u202a\u201c",   // neighbours of the line separators
        "\xe2\x80", "x\xe2\x80\xa8\xe2",  // cut short around one
        "ab\xc3(", "\xff\xfe", "\xed\xa0\x80", "\u2028\xc0\xaf\\",
    };
    auto escapeLines = [](std::string s) {
        for (auto [raw, esc] : {std::pair{"\u2028", "\\u2028"}, std::pair{"\u2029", "\\u2029"}})
            for (std::size_t i; (i = s.find(raw)) != std::string::npos;) s.replace(i, 3, esc);
        return s;
    };
    for (const auto& t : texts) {
        const Json value = {{t, Json::array({t, 1})}, {"k", t}};
        for (bool lines : {false, true}) {
            std::string expected = value.dump(-1, ' ', false, Json::error_handler_t::replace);
            if (lines) expected = escapeLines(expected);
            fw::MeasuredJson text(value, {fw::BadUtf8::Replace, lines});
            std::string out;
            text.appendTo(out);
            EXPECT_EQ(out, expected) << t;
            EXPECT_EQ(text.size(), out.size()) << t;
            if (fw::isUtf8(t)) {
                fw::MeasuredJson strict(value, {fw::BadUtf8::Throw, lines});
                EXPECT_EQ(strict.size(), out.size()) << t;
            } else {
                EXPECT_THROW(fw::MeasuredJson(value, {fw::BadUtf8::Throw, lines}), std::invalid_argument) << t;
            }
        }
    }
}

TEST(JsonText, Utf8Check) {
    struct Case { std::string text; bool ok; };
    const Case cases[] = {
        {"", true}, {"plain", true}, {"\u00e9\u2028\U0001F3AC", true},
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::isUtf8(c.text), c.ok) << c.text;
}
