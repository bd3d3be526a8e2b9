// Every call, given each kind of wrong argument under every key any call
// reads, answers with a value or one plain sentence: never a crash, a hang,
// or a library's own words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Wiring.h"
#include "bridge/JsonText.h"
#include "bridge/Native.h"
#include "bridge/Utf8.h"
#include "fakes/Fakes.h"

using fw::Json;

namespace {

// Every key a call reads, so that each call meets the wrong value where it looks.
const char* const kKeys[] = {"back", "body", "category", "duration", "ext", "face", "folder", "font", "fps",
                             "headers", "id", "key", "kind", "kinds", "max_side", "media", "method", "name",
                             "path", "payload", "ports", "progress", "rel", "sec", "sig", "state", "text",
                             "url", "x", "xml", "y", "start", "length"};

std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "\"x\"" + std::string(static_cast<std::size_t>(depth), ']');
}

// One plain sentence: UTF-8, short, ending as a sentence ends, and not the
// words of a library or of an error nobody wrote a sentence for.
::testing::AssertionResult plainSentence(const std::string& s) {
    if (s.empty() || s.size() > 600 || !fw::isUtf8(s)) return ::testing::AssertionFailure() << "not a sentence: " << s;
    std::string_view end = std::string_view(s).substr(s.size() - std::min<std::size_t>(s.size(), 4));
    if (s.back() != '.' && s.back() != '?' && s.back() != '!' && end.find("\u201d") == std::string_view::npos)
        return ::testing::AssertionFailure() << "doesn't end as a sentence: " << s;
    if (s == fw::kInternalSentence) return ::testing::AssertionFailure() << "a library's error reached the page";
    for (const char* raw : {"what()", "std::", "basic_string", "json.exception", "[json", "errno", "CURLE", "(null)"})
        if (s.find(raw) != std::string::npos) return ::testing::AssertionFailure() << "raw words: " << s;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(WrongArguments, EveryCallAnswersEveryKindOfWrongValue) {
    // Longer than any name, path, link or sentence; every key gets it.
    const std::string huge(2 << 20, 'z');
    // Each kind as the page's text would carry it, read the way every entry reads text.
    const std::pair<const char*, std::string> kinds[] = {
        {"null", "null"},
        {"number", "7"},
        {"negative", "-1"},
        {"fraction", "0.5"},
        {"Boolean", "true"},
        {"array", "[1,\"a\",null]"},
        {"dictionary", "{\"a\":{\"b\":1}}"},
        {"empty text", "\"\""},
        {"text with NUL", "\"a\\u0000b\""},
        {"huge text", "\"" + huge + "\""},
        {"deep nesting", nested(fw::kMaxJsonDepth - 3)},
        {"beyond a double", "1e400"},
        {"below a double", "-1e999"},
        {"beyond 64 bits", "123456789012345678901234567890"},
        {"negative zero", "-0.0"},
        {"largest integer", "18446744073709551615"},
    };
    fw::test::Harness h;
    for (const auto& call : fw::app::callTable()) {
        std::string name(call.name);
        std::vector<std::pair<std::string, Json>> tries = {{"missing", Json::object()}};
        for (const auto& [kind, text] : kinds) {
            Json value = fw::parseJson(text);
            Json args = Json::object();
            for (const char* key : kKeys) args[key] = value;
            tries.emplace_back(kind, std::move(args));
        }
        for (auto& [kind, args] : tries) {
            fw::Outcome o;
            try {
                o = h.call(name, std::move(args));
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << " with " << kind << ": " << e.what();
                continue;
            }
            if (!o.ok) {
                EXPECT_TRUE(plainSentence(o.error)) << name << " with " << kind;
            }
        }
    }
}
