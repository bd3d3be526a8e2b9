// The bridge's description (src/bridge/api.json), from which the page's typed
// client, the console's list of calls and the reference are written, held
// against the native side: the same calls in the same order, calls described as
// never failing don't fail, and answers and events have the described shapes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Wiring.h"
#include "bridge/Base64.h"
#include "bridge/JsonText.h"
#include "bridge/Native.h"
#include "fakes/Fakes.h"
#include "fakes/HostRig.h"
#include "host/Observation.h"

using fw::Json;

namespace {

// Parsed once, on first use, and kept in a static. The references and payload pointers that the
// tests take into it therefore stay valid for the whole run.
const Json& description() {
    static const Json api = [] {
        std::ifstream in(FRAMEWICK_BRIDGE_API, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return fw::parseJson(text.str());
    }();
    return api;
}

// Throws for an unknown name, so a misspelt call in a test shows up as an error and not as an
// empty type that accepts too much.
const Json& callNamed(const std::string& name) {
    for (const auto& c : description().at("calls"))
        if (c.at("name") == name) return c;
    throw std::runtime_error("the description has no call " + name);
}

bool isBase64(const std::string& s) {
    if (s.size() % 4 != 0) return false;
    // For "QQ==" the last other character is at 1, so pad is 4 - 1 - 1 = 2. When there is none,
    // npos wraps round and pad equals the whole size: 0 for empty text, and 4 for "====", which
    // the limit of two refuses.
    std::size_t pad = s.size() - s.find_last_not_of('=') - 1;
    if (s.empty()) return true;
    if (pad > 2) return false;
    // An equals sign before the padding is refused here too, as it isn't in the alphabet: "A=B="
    // has pad 1 and fails at index 1.
    for (std::size_t i = 0; i < s.size() - pad; ++i) {
        char c = s[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
    }
    return true;
}

// The members of an object type, through shapes and merges.
Json membersOf(const Json& type) {
    // A type that isn't plain text is an object with a single key, its kind, whose value describes
    // the rest.
    const auto first = type.begin();
    const std::string& kind = first.key();
    const Json& inner = first.value();
    if (kind == "ref") return membersOf(description().at("shapes").at(inner.get<std::string>()).at("type"));
    if (kind == "object") return inner;
    // What remains is treated as a merge. Parts are applied in order, so a later part replaces a
    // member of the same name; Point merged with an object holding xml gives Point's members plus
    // xml.
    Json merged = Json::object();
    for (const auto& part : inner) merged.update(membersOf(part));
    return merged;
}

// Whether `value` has the type `type` of the description's type language; when
// it hasn't, `why` says where it differs.
bool conforms(const Json& value, const Json& type, const std::string& at, std::string& why) {
    // Returns false so that a check can read "test || refuse(...)". The value is cut to 200
    // characters to keep long Base64 answers out of the failure message.
    auto refuse = [&](const std::string& what) {
        why = at + ": " + what + " expected, got " + value.dump().substr(0, 200);
        return false;
    };
    if (type.is_string()) {
        const std::string t = type.get<std::string>();
        if (t == "any") return true;
        if (t == "string") return value.is_string() || refuse("text");
        if (t == "b64") return (value.is_string() && isBase64(value.get<std::string>())) || refuse("Base64 text");
        if (t == "number") return value.is_number() || refuse("a number");
        // A float without a fraction counts as an integer: 3.0 survives the round trip through
        // long long, while 3.5 comes back as 3 and is refused.
        if (t == "integer")
            return value.is_number_integer() ||
                   (value.is_number_float() && value.get<double>() == static_cast<double>(static_cast<long long>(value.get<double>()))) ||
                   refuse("an integer");
        if (t == "boolean") return value.is_boolean() || refuse("true or false");
        if (t == "true") return value == true || refuse("true");
        if (t == "null") return value.is_null() || refuse("null");
        // An unknown type name fails for every value, so a type added to the description needs a
        // branch here before the tests pass again.
        return refuse("a type the test knows (" + t + ")");
    }
    const auto first = type.begin();
    const std::string& kind = first.key();
    const Json& inner = first.value();
    // A reference is followed only when there is a value to check, so a shape can contain itself
    // in an array or an optional member: the recursion ends where the value does.
    if (kind == "ref") return conforms(value, description().at("shapes").at(inner.get<std::string>()).at("type"), at, why);
    if (kind == "const") return value == inner || refuse(inner.dump());
    if (kind == "array") {
        if (!value.is_array()) return refuse("an array");
        // An empty array conforms whatever its item type. The index is added to the path, so a
        // failure names the place, such as "value[1]".
        for (std::size_t i = 0; i < value.size(); ++i)
            if (!conforms(value[i], inner, at + "[" + std::to_string(i) + "]", why)) return false;
        return true;
    }
    if (kind == "tuple") {
        // The lengths are compared first, because the loop below uses one index for both the value
        // and the item types.
        if (!value.is_array() || value.size() != inner.size()) return refuse(std::to_string(inner.size()) + " items");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (!conforms(value[i], inner[i], at + "[" + std::to_string(i) + "]", why)) return false;
        return true;
    }
    // The keys are free and only the members are checked, unlike an object type, where unknown
    // keys are refused.
    if (kind == "map") {
        if (!value.is_object()) return refuse("an object");
        for (const auto& [key, member] : value.items())
            if (!conforms(member, inner, at + "." + key, why)) return false;
        return true;
    }
    if (kind == "union") {
        // Reasons from options that don't fit are collected here and dropped. If none fits, the
        // message lists the whole union at this level, not the deeper mismatch of the last option.
        std::string last;
        for (const auto& option : inner)
            if (conforms(value, option, at, last)) return true;
        return refuse("one of " + inner.dump().substr(0, 200));
    }
    // An object, or several merged: every member it must have, nothing else.
    if (!value.is_object()) return refuse("an object");
    Json members = membersOf(type);
    std::set<std::string> known;
    for (const auto& [key, member] : members.items()) {
        // A trailing question mark marks an optional member and isn't part of its name: "b?"
        // describes the member "b".
        bool optional = key.ends_with('?');
        std::string name = optional ? key.substr(0, key.size() - 1) : key;
        // Recorded before the lookup, so the second loop recognises optional members as well as
        // required ones.
        known.insert(name);
        auto found = value.find(name);
        if (found == value.end()) {
            // Only absence is excused. An optional member that is present with null must still
            // conform to its type.
            if (optional) continue;
            return refuse("a member \"" + name + "\"");
        }
        if (!conforms(*found, member, at + "." + name, why)) return false;
    }
    // Refusing extra members makes a field added on the native side fail here until the
    // description lists it.
    for (const auto& [key, member] : value.items())
        if (!known.contains(key)) return refuse("no member \"" + key + "\"");
    return true;
}

::testing::AssertionResult hasType(const Json& value, const Json& type, const std::string& what) {
    std::string why;
    if (conforms(value, type, what, why)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

std::vector<std::string> describedCalls() {
    std::vector<std::string> names;
    for (const auto& c : description().at("calls")) names.push_back(c.at("name").get<std::string>());
    return names;
}

}  // namespace

TEST(BridgeDescription, ListsTheCallTableInOrder) {
    std::vector<std::string> native;
    for (const auto& call : fw::app::callTable()) native.emplace_back(call.name);
    // Comparing whole vectors catches a missing, extra or repeated call as well as a changed
    // order.
    EXPECT_EQ(describedCalls(), native);
}

TEST(BridgeDescription, ItsTypesAreThoseTheTestReads) {
    // A value the checker accepts and one it refuses for each kind of type, so
    // that a lenient checker can't let the other tests pass by accident.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {R"("string")", R"("a")", true},
        {R"("string")", "1", false},
        {R"("b64")", R"("QUJD")", true},
        {R"("b64")", R"("AB C")", false},
        {R"("integer")", "3", true},
        {R"("integer")", "3.5", false},
        {R"("true")", "false", false},
        {R"({"const": "image/png"})", R"("image/jpeg")", false},
        {R"({"array": "number"})", R"([1, "2"])", false},
        {R"({"tuple": ["number", "number"]})", "[1]", false},
        {R"({"map": "string"})", R"({"a": "b", "c": 1})", false},
        {R"({"union": ["string", "null"]})", "null", true},
        {R"({"object": {"a": "number", "b?": "string"}})", R"({"a": 1})", true},
        {R"({"object": {"a": "number", "b?": "string"}})", R"({"b": "x"})", false},
        {R"({"object": {"a": "number"}})", R"({"a": 1, "c": 2})", false},
        {R"({"object": {}})", "{}", true},
        {R"({"merge": [{"ref": "Point"}, {"object": {"xml": "string"}}]})", R"({"x": 1, "y": 2, "xml": ""})", true},
        {R"({"merge": [{"ref": "Point"}, {"object": {"xml": "string"}}]})", R"({"x": 1, "xml": ""})", false},
    };
    // Each refusal should come from the rule it is meant for: "AB C" has a length divisible by
    // four, so only the space can refuse it. The reason text isn't compared, just the verdict.
    for (const auto& [type, value, expected] : cases) {
        std::string why;
        EXPECT_EQ(conforms(fw::parseJson(value), fw::parseJson(type), "value", why), expected) << type << " " << value;
    }
}

TEST(BridgeDescription, CallsThatNeverFailAnswerHostileArgumentsWithTheDescribedShape) {
    // These are JSON texts, parsed before use, so the last one becomes a string with a NUL
    // character in the middle.
    const char* const hostile[] = {"null", "-1", "1e300", "true", "[1,\"a\",null]", "{\"a\":{\"b\":1}}",
                                   "\"\"", "\"../../etc/passwd\"", "\"a\\u0000b\""};
    // One harness serves all the calls, so files and state left by one call are there for the
    // next.
    fw::test::Harness h;
    int tried = 0;
    for (const auto& c : description().at("calls")) {
        if (c.at("fails") == true) continue;
        const std::string name = c.at("name").get<std::string>();
        std::vector<std::string> keys;
        if (c.at("args").is_array())
            for (const auto& a : c.at("args")) keys.push_back(a.at("key").get<std::string>());
        else
            keys = {"path", "url", "name"};  // a call that reads nothing ignores these too
        // Each call gets ten tries: one with no arguments, then one per hostile text with that
        // value under every key at once.
        std::vector<Json> tries = {Json::object()};
        for (const char* text : hostile) {
            Json args = Json::object();
            for (const auto& key : keys) args[key] = fw::parseJson(text);
            tries.push_back(std::move(args));
        }
        for (const auto& args : tries) {
            fw::Outcome o = h.call(name, args);
            ++tried;
            // A rejection ends the test, since there is no result to check, while a wrong shape
            // below is noted and the loop goes on.
            ASSERT_TRUE(o.ok) << name << " " << args.dump() << " rejected: " << o.error;
            EXPECT_TRUE(hasType(o.value, c.at("result"), name)) << args.dump();
        }
    }
    // At ten tries a call this needs at least eleven calls, so a description that marks nearly
    // everything as failing can't pass by leaving the loop empty.
    EXPECT_GT(tried, 100);
}

TEST(BridgeDescription, AnswersAndEventsHaveTheDescribedShapes) {
    fw::test::Harness h;
    auto file = h.home / "clip.bin";
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // call reads the file.
    std::ofstream(file) << "twelve bytes";
    // The order matters: notes.json is saved before it is loaded, and the template is saved before
    // it is read back by a path made from its kind and name. The second loadText covers a file
    // that was never saved, and the two validate calls cover good and bad XML.
    const std::pair<const char*, Json> calls[] = {
        {"app", Json::object()},
        {"timeline", Json::object()},
        {"pkce", Json::object()},
        {"exists", {{"path", file.string()}}},
        {"hash", {{"path", file.string()}}},
        {"saveText", {{"name", "notes.json"}, {"text", "{}"}}},
        {"loadText", {{"name", "notes.json"}}},
        {"loadText", {{"name", "never-saved.json"}}},
        {"validate", {{"xml", "<fcpxml version=\"1.11\"/>"}}},
        {"validate", {{"xml", "not xml at all"}}},
        {"saveImage", {{"b64", fw::base64("not really a picture")}, {"ext", "jpg"}, {"name", "still"}}},
        {"saveTemplate", {{"kind", "Titles"}, {"name", "Lower Third"}, {"xml", "<ozml version=\"5.0\"/>"},
                          {"small_png", fw::base64("png bytes")}}},
        {"readTemplate", {{"rel", "Titles.localized/Framewick/Lower Third/Lower Third.moti"}}},
        {"fontName", {{"font", "DejaVu Sans"}, {"face", "Bold"}}},
        {"fontData", {{"name", "DejaVuSans"}}},
        {"pickFile", {{"kinds", Json::array({"mov"})}}},
        {"fetchSequence", Json::object()},
        {"unlisten", Json::object()},
    };
    for (const auto& [name, args] : calls) {
        fw::Outcome o = h.call(name, args);
        ASSERT_TRUE(o.ok) << name << " " << args.dump() << ": " << o.error;
        EXPECT_TRUE(hasType(o.value, callNamed(name).at("result"), name)) << args.dump();
    }

    // Every event the calls sent is a described one, with its payload's shape.
    ASSERT_TRUE(h.runQueued());
    auto events = h.events();
    ASSERT_FALSE(events.empty());  // fetchSequence sends "timeline"
    for (const auto& e : events) {
        // Stays null when no described event has this name. The assertion after the search must
        // stop the test before the pointer is used.
        const Json* payload = nullptr;
        for (const auto& described : description().at("events"))
            if (described.at("name") == e.at("n")) payload = &described.at("payload");
        ASSERT_NE(payload, nullptr) << "an event the description doesn't list: " << e.dump();
        EXPECT_TRUE(hasType(e.at("p"), *payload, e.at("n").get<std::string>()));
    }
}

TEST(BridgeDescription, TimelineAnswersAndEventsInFinalCutHaveTheDescribedShapes) {
    using namespace std::chrono_literals;
    fw::test::HostRig rig;
    // The rig's constructor doesn't make this call, so the test does, and then settles to run what
    // it queued on the host and the main queue.
    fw::host::startTimeline(*rig.native);
    rig.settle();
    rig.sim->stepFrames(1);
    // The rig's clock stands still by itself; moving it half a second runs the timers due by then,
    // before the answers are read.
    rig.queue.advance(500ms);
    for (const auto& [name, args] : {std::pair<const char*, Json>{"timeline", Json::object()},
                                     {"movePlayhead", {{"sec", 2}}},
                                     {"probe", Json::object()}}) {
        // call throws when the reply isn't there at once, so only calls that answer without
        // waiting belong in this list.
        fw::Outcome o = rig.call(name, args);
        ASSERT_TRUE(o.ok) << name << ": " << o.error;
        EXPECT_TRUE(hasType(o.value, callNamed(name).at("result"), name));
    }
    // The test outside the host checks "timeline" against the same result type, so a matching
    // shape alone doesn't show that a sequence was there.
    EXPECT_TRUE(rig.call("timeline").value["sequence"].contains("fps")) << "an active sequence was checked";
    // Uses start because the reply may need time to pass; the next line gives it one simulated
    // second.
    auto fetched = rig.start("fetchSequence");
    rig.queue.advance(1s);
    ASSERT_TRUE(fetched->has_value() && (*fetched)->ok);
    EXPECT_TRUE(hasType((*fetched)->value, callNamed("fetchSequence").at("result"), "fetchSequence"));

    ASSERT_FALSE(rig.events("playhead").empty());
    // Covers everything recorded since the rig was built, not just the events of the last call.
    for (const auto& record : rig.events()) {
        const std::string name = record.event.at("n").get<std::string>();
        const Json* payload = nullptr;
        for (const auto& described : description().at("events"))
            if (described.at("name") == name) payload = &described.at("payload");
        ASSERT_NE(payload, nullptr) << name;
        EXPECT_TRUE(hasType(record.event.at("p"), *payload, name));
    }
}

TEST(BridgeDescription, ListsEveryEventTheNativeSideSends) {
    std::set<std::string> described;
    for (const auto& e : description().at("events")) described.insert(e.at("name").get<std::string>());
    // Every event name the sources hand to emit() or eventScript().
    const std::filesystem::path src = std::filesystem::path(FRAMEWICK_BRIDGE_API).parent_path().parent_path();
    // Captures the name in calls such as emit("playhead"). It must be a literal right after the
    // bracket to be found. The raw string needs its own delimiter because the pattern contains a
    // bracket followed by a quote.
    const std::regex sent(R"re((?:emit|eventScript)\("([A-Za-z]+)")re");
    std::set<std::string> native;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        // Kept in a named string because the regex iterator and its matches point into it.
        const std::string code = text.str();
        for (std::sregex_iterator m(code.begin(), code.end(), sent), end; m != end; ++m) native.insert((*m)[1]);
    }
    EXPECT_GE(native.size(), 9u);  // the scan itself still finds them
    // Equal sets work both ways: an event sent but not described fails, and so does one described
    // that no source sends.
    EXPECT_EQ(described, native);
}
