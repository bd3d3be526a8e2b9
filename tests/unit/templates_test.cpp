// Motion templates: saving them under Movies/Motion Templates.localized with
// their media and thumbnails, the names they end up with, the refresh of Final
// Cut that a save schedules, reading templates back and opening them in Motion.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "bridge/Base64.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "fakes/Fakes.h"
#include "fakes/HostRig.h"
#include "templates/Templates.h"
#include "templates/TemplateWriter.h"

using fw::Json;
using fw::Native;
using fw::Outcome;
using fw::test::fileText;
using fw::test::Harness;
using fw::test::HostRig;
using fw::test::putFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The tests call the bridge's methods by name through a fake host, then compare the answer with
// the files under the harness's home folder or with the application launches that were requested;
// the name and Base64 helpers are called directly. The tests built on Harness first reset
// process-wide state, since the time of the last write is a static of Native and would carry over
// from one test to the next. The refresh tests instead pump the queue by hand and move a fake
// clock, so there a save must be answered before time is advanced. Error sentences are compared
// word for word.
constexpr const char* kDoc = "<?xml version=\"1.0\"?><ozml version=\"5.0\"></ozml>";
constexpr const char* kNameSentence = "Give the template a name of 1 to 60 characters.";
constexpr const char* kMediaKind = "A template's media is a picture or a clip.";
constexpr const char* kMediaGone = "A picture for the template isn't on this Mac any more.";
constexpr const char* kMediaWithoutFile = "A picture for the template came without its file.";

// Repeats whole strings, not single chars, so one user-perceived character of several bytes can be
// multiplied to reach a limit.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The names of the entries of `dir`, sorted.
std::vector<std::string> entries(const fs::path& dir) {
    // directory_iterator gives entries in no particular order, hence the sort before any
    // comparison. A missing `dir` makes it throw, which fails the test rather than passing as an
    // empty list.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every file and folder below `dir`, relative to it.
std::vector<std::string> tree(const fs::path& dir) {
    // Folders are listed as entries of their own next to their contents, so a leftover empty
    // folder shows up too.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// A media item that carries its bytes inline. The name travels as a std::string, so a NUL inside
// it reaches the bridge intact.
Json media(const std::string& name, const std::string& bytes) { return {{"name", name}, {"b64", fw::base64(bytes)}}; }

class SaveTemplate : public ::testing::Test {
protected:
    // The reset runs after `h` has been built, and the one in the destructor runs before `h` is
    // torn down, because members outlive the destructor's body.
    SaveTemplate() { fw::test::resetProcessState(); }
    ~SaveTemplate() override { fw::test::resetProcessState(); }

    fs::path root() const { return h.home / "Movies" / "Motion Templates.localized"; }
    // "Framewick" is the category a save ends up in when it names none or an empty one.
    fs::path titles(const std::string& category = "Framewick") const {
        return root() / "Titles.localized" / category;
    }
    // Fills in kind and xml only when the key is absent. A test can therefore pass an empty or
    // wrong value on purpose and have it reach the bridge unchanged.
    Outcome save(Json args) {
        if (!args.contains("kind")) args["kind"] = "Titles";
        if (!args.contains("xml")) args["xml"] = kDoc;
        return h.call("saveTemplate", std::move(args));
    }
    Harness h;
};

}  // namespace

// ---- Names ------------------------------------------------------------------

TEST(TemplateName, CleansSeparatorsAndWhiteSpaceAndCountsUserPerceivedCharacters) {
    using fw::templates::templateName;
    struct Case {
        std::string in, out;
    };
    // The limit of 60 applies to what a reader sees as one character. Sixty of these are 120 code
    // points and 180 bytes, so counting either of those instead would refuse a valid name.
    const std::string combining = "e\u0301";                                   // one character, two code points
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, five code points
    const std::string flag = "\U0001F1EB\U0001F1F7";
    // A run of separators becomes a single dash, so "a//\b" gives "a-b". Dots are kept, so
    // "x/../../y.png" turns into the flat name "x-..-..-y.png", and ":.." passes because its first
    // character is a dash by the time the leading dot is looked for.
    const Case passing[] = {
        {"a/b:c", "a-b-c"},
        {"a//\\b", "a-b"},
        {"  Title  ", "Title"},
        {"\u3000\u00a0Title\r\n\u2028", "Title"},
        {"/", "-"},
        {"x/../../y.png", "x-..-..-y.png"},
        {":..", "-.."},
        {std::string(60, 'a'), std::string(60, 'a')},
        {repeat(combining, 60), repeat(combining, 60)},
        {repeat(family, 60), repeat(family, 60)},
        {repeat(flag, 60), repeat(flag, 60)},
    };
    for (const auto& c : passing) EXPECT_EQ(templateName(c.in), c.out) << c.in;
    // These names are empty once trimmed, begin with a dot, exceed 60 characters or contain a NUL.
    // Trimming comes before the dot check, which is why "  .x" fails. The last entry gives its
    // length of 7 explicitly; without it the string would stop at the NUL and become plain "a".
    const std::string failing[] = {
        "",
        "   ",
        repeat("\r\n", 60),
        ".hidden",
        "  .x",
        "../../x.png",
        "..",
        "./",
        std::string(61, 'a'),
        repeat(combining, 61),
        repeat(family, 61),
        repeat(flag, 61),
        std::string("a\0b.png", 7),
    };
    // A name that is wrongly accepted is recorded without stopping the loop, so one run reports
    // all of them. An exception of another type is not caught here and fails the test.
    for (const auto& in : failing) {
        try {
            auto out = templateName(in);
            ADD_FAILURE() << "accepted " << in << " as " << out;
        } catch (const fw::Fail& f) {
            EXPECT_EQ(f.words, kNameSentence);
        }
    }
}

TEST(TemplateBase64, TheSizeIsJudgedBeforeDecoding) {
    using fw::templates::decodeAtMost;
    // The limit is inclusive, and the decoded size follows from the text alone: "abcd" encodes to
    // 8 characters with two padding signs, so 8 / 4 * 3 - 2 = 4 bytes. Ignoring the padding would
    // give 6 and refuse it at a limit of 4.
    EXPECT_EQ(decodeAtMost(fw::base64("abcd"), 4), "abcd");
    EXPECT_EQ(decodeAtMost(fw::base64("abcd"), 3), std::nullopt);
    EXPECT_EQ(decodeAtMost(fw::base64("abc"), 3), "abc");
    EXPECT_EQ(decodeAtMost(fw::base64("abcde"), 5), "abcde");
    EXPECT_EQ(decodeAtMost(fw::base64("abcde"), 4), std::nullopt);
    // Empty text is a valid encoding of no bytes, which is different from the nullopt given for
    // bad or oversized text.
    EXPECT_EQ(decodeAtMost("", 0), "");
    EXPECT_EQ(decodeAtMost("YWJj\nZA==", 100), std::nullopt);  // line break
    // Seven characters: one padding sign is missing, and incomplete padding is refused rather than
    // tolerated.
    EXPECT_EQ(decodeAtMost("YWJjZA=", 100), std::nullopt);
}

// ---- saveTemplate -------------------------------------------------------------

TEST_F(SaveTemplate, KindsAreTheFourNamesExactly) {
    // The comparison is case-sensitive, and an empty kind gets no default, unlike an empty
    // category.
    EXPECT_EQ(save({{"kind", "titles"}, {"name", "A"}}).error, "A template is a title, generator, effect or transition.");
    EXPECT_EQ(save({{"kind", ""}, {"name", "A"}}).error, "A template is a title, generator, effect or transition.");
    // The kind is checked before any folder is made.
    EXPECT_FALSE(fs::exists(root()));
    struct Case {
        const char* kind;
        const char* ext;
    };
    for (auto [kind, ext] : {Case{"Titles", "moti"}, Case{"Generators", "motn"}, Case{"Transitions", "motr"}}) {
        auto out = save({{"kind", kind}, {"name", "Lower Third"}});
        ASSERT_TRUE(out.ok) << out.error;
        auto doc = root() / (std::string(kind) + ".localized") / "Framewick" / "Lower Third" /
                   (std::string("Lower Third.") + ext);
        EXPECT_EQ(out.value["path"], doc.string());
        EXPECT_EQ(fileText(doc), kDoc);
    }
    // An empty category counts as not given and falls back to "Framewick". The whole object is
    // compared, so an extra key in the answer would fail here. The uid is the path below the
    // templates folder with "~" in place of that folder.
    auto out = save({{"kind", "Effects"}, {"category", ""}, {"name", "Glow"}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, (Json{{"path", (root() / "Effects.localized/Framewick/Glow/Glow.moef").string()},
                               {"uid", "~/Effects.localized/Framewick/Glow/Glow.moef"},
                               {"name", "Glow"}}));
}

TEST_F(SaveTemplate, TheDocumentIsAtMost20971519CharactersAndHoldsTheMarker) {
    // "é" takes two bytes: the limit is on characters, not bytes, and a
    // combining mark adds to the character before it.
    const std::string marker = "<ozml>";
    // The marker's 6 characters plus 20,971,513 times "é" make exactly 20,971,519 characters, but
    // 41,943,032 bytes.
    const std::string atLimit = marker + repeat("\u00e9", 20'971'519 - marker.size());
    auto out = save({{"name", "Long"}, {"xml", atLimit + "\u0301"}});
    ASSERT_TRUE(out.ok) << out.error;
    // The added combining mark costs two bytes and no character, so the document is still at the
    // limit and is stored unaltered. One more "é" in the next save is a character of its own and
    // goes over.
    EXPECT_EQ(fs::file_size(out.value["path"].get<std::string>()), atLimit.size() + 2);
    EXPECT_EQ(save({{"name", "Longer"}, {"xml", atLimit + "\u00e9"}}).error, "That isn't a Motion template.");
    // The marker is matched with its case, so upper-case OZML does not count.
    EXPECT_EQ(save({{"name", "Upper"}, {"xml", "<OZML version=\"5.0\"/>"}}).error, "That isn't a Motion template.");
    EXPECT_FALSE(fs::exists(titles() / "Longer"));
}

TEST_F(SaveTemplate, NamesAndCategoriesAreCleanedAndATakenNameGetsTheNextNumber) {
    // The same request is sent three times. The number goes into the folder, the document and the
    // uid alike, and numbering starts at 2.
    for (const char* expected : {"Name", "Name 2", "Name 3"}) {
        auto out = save({{"name", "  Name  "}});
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.value["name"], expected);
        EXPECT_EQ(out.value["uid"], std::string("~/Titles.localized/Framewick/") + expected + "/" + expected + ".moti");
        EXPECT_EQ(entries(titles() / expected), std::vector<std::string>{std::string(expected) + ".moti"});
    }
    // Something that is not a template folder also takes the name.
    putFile(titles() / "Taken", "a file");
    EXPECT_EQ(save({{"name", "Taken"}}).value["name"], "Taken 2");

    auto out = save({{"name", "T"}, {"category", "a/b:c"}});
    EXPECT_EQ(out.value["uid"], "~/Titles.localized/a-b-c/T/T.moti");
    // A category of spaces is not the same as an empty one: it is cleaned down to nothing and then
    // refused by the name rule, with the sentence used for names.
    EXPECT_EQ(save({{"name", "T"}, {"category", "   "}}).error, kNameSentence);
    EXPECT_EQ(save({{"name", ".T"}}).error, kNameSentence);
    EXPECT_EQ(save({{"name", std::string(61, 'x')}}).error, kNameSentence);
    EXPECT_TRUE(save({{"name", std::string(60, 'x')}}).ok);
}

TEST_F(SaveTemplate, MediaAreWrittenUnderTheirCleanedNamesFromBase64OrACopy) {
    auto picture = h.temp / "source" / "logo.png";
    putFile(picture, "PNG bytes");
    // A non-empty string path wins over b64; an empty path or one that isn't a string is passed
    // over in favour of b64. The name's extension decides whether an item is accepted, in either
    // case, and the contents are not examined: "clip.MOV" receives the picture's bytes.
    Json items = Json::array({
        media("a/b.png", "first"),
        {{"name", "clip.MOV"}, {"path", picture.string()}, {"b64", "not used"}},
        {{"name", "from-b64.jpg"}, {"path", ""}, {"b64", fw::base64("b64 wins")}},
        {{"name", "from-b64.heic"}, {"path", 12}, {"b64", fw::base64("a number is no path")}},
        media("twice.png", "old"),
        media("twice.png", "new"),
        media("empty.gif", ""),
    });
    auto out = save({{"name", "Media"}, {"media", items}});
    ASSERT_TRUE(out.ok) << out.error;
    auto dir = titles() / "Media" / "Media";
    // Seven items give six files, because the second "twice.png" replaces the first instead of
    // getting a number as templates do.
    EXPECT_EQ(entries(dir),
              (std::vector<std::string>{"a-b.png", "clip.MOV", "empty.gif", "from-b64.heic", "from-b64.jpg", "twice.png"}));
    EXPECT_EQ(fileText(dir / "a-b.png"), "first");
    EXPECT_EQ(fileText(dir / "clip.MOV"), "PNG bytes");
    EXPECT_EQ(fileText(dir / "from-b64.jpg"), "b64 wins");
    EXPECT_EQ(fileText(dir / "twice.png"), "new");
    EXPECT_EQ(fileText(dir / "empty.gif"), "");

    // Only the first 24 of 30 are looked at: the 25th would fail.
    Json many = Json::array();
    // Items 25 to 30 have an extension that is refused elsewhere, so a successful save shows they
    // were dropped before being checked.
    for (int i = 1; i <= 24; ++i) many.push_back(media("m" + std::to_string(i) + ".png", "x"));
    for (int i = 25; i <= 30; ++i) many.push_back(media("m" + std::to_string(i) + ".txt", "x"));
    out = save({{"name", "Many"}, {"media", many}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(entries(titles() / "Many" / "Media").size(), 24u);

    // No media, or "media" that is not a list of dictionaries: no Media folder.
    for (Json ignored : {Json::array(), Json("x"), Json::array({media("a.png", "x"), 5})}) {
        out = save({{"name", "Plain"}, {"media", ignored}});
        ASSERT_TRUE(out.ok) << out.error;
        // The name is taken from the answer because the three saves share "Plain", and the later
        // ones are numbered.
        EXPECT_EQ(entries(titles() / out.value["name"].get<std::string>()),
                  std::vector<std::string>{out.value["name"].get<std::string>() + ".moti"});
    }
}

TEST_F(SaveTemplate, EachBadMediaItemFailsWithItsSentence) {
    // Opening a pipe that has no writer blocks, and /dev/zero never ends, so the kind of file has
    // to be established before reading. Without that check these cases would hang rather than
    // fail.
    auto fifo = h.temp / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        Json item;
        std::string error;
    };
    // A path that leads nowhere is an error even when usable b64 is present; there is no falling
    // back. In "nul.png" the path holds a NUL, and read as a C string it would be cut short and
    // name something else, yet it must be reported as gone.
    const Case cases[] = {
        {media("notes.txt", "x"), kMediaKind},
        {media("noextension", "x"), kMediaKind},
        {media("trailing.", "x"), kMediaKind},
        {{{"b64", fw::base64("x")}}, kNameSentence},
        {media("../../x.png", "x"), kNameSentence},
        {media("/../..", "x"), kMediaKind},  // "-..-..": a plain name, but no extension
        {media(std::string("a\0.png", 6), "x"), kNameSentence},
        {{{"name", "gone.png"}, {"path", (h.temp / "missing.png").string()}, {"b64", fw::base64("x")}}, kMediaGone},
        {{{"name", "nul.png"}, {"path", (h.temp / "source").string() + std::string("\0/x", 3)}}, kMediaGone},
        {{{"name", "pipe.png"}, {"path", fifo.string()}}, "A picture for the template isn't a file."},
        {{{"name", "device.png"}, {"path", "/dev/zero"}}, "A picture for the template isn't a file."},
        {{{"name", "folder.png"}, {"path", h.temp.path().string()}}, "A picture for the template isn't a file."},
        {{{"name", "nothing.png"}}, kMediaWithoutFile},
        {{{"name", "number.png"}, {"b64", 5}}, kMediaWithoutFile},
        {{{"name", "lines.png"}, {"b64", "YWJj\nZA=="}}, kMediaWithoutFile},
        {{{"name", "odd.png"}, {"b64", "YWJjZA="}}, kMediaWithoutFile},
    };
    // Each item is sent alone, so the sentence can only come from that item.
    for (const auto& c : cases) EXPECT_EQ(save({{"name", "Bad"}, {"media", Json::array({c.item})}}).error, c.error) << c.item;
}

TEST_F(SaveTemplate, AFailureOnTheThirdItemLeavesTwoFilesAndNoDocument) {
    // Items are handled in order and the document comes after all of them. The third fails, so the
    // first two are already on disk and the fourth is never reached.
    Json items = Json::array({media("one.png", "1"), media("two.png", "2"), media("three.txt", "3"),
                              media("four.png", "4")});
    EXPECT_EQ(save({{"name", "Broken"}, {"media", items}}).error, kMediaKind);
    EXPECT_EQ(tree(titles() / "Broken"), (std::vector<std::string>{"Media", "Media/one.png", "Media/two.png"}));
    // The time of writing is what the refresh goes by, so a failed save must leave it unset.
    EXPECT_FALSE(Native::templateWritten.has_value());

    items[2] = media("three.png", "3");
    auto out = save({{"name", "Broken"}, {"media", items}});
    ASSERT_TRUE(out.ok) << out.error;
    // The folder left by the failed attempt still occupies "Broken", so the retry moves on to the
    // next number instead of mixing its files with the old ones.
    EXPECT_EQ(out.value["name"], "Broken 2");
    EXPECT_EQ(tree(titles() / "Broken 2"), (std::vector<std::string>{"Broken 2.moti", "Media", "Media/four.png",
                                                                      "Media/one.png", "Media/three.png",
                                                                      "Media/two.png"}));
    EXPECT_TRUE(Native::templateWritten.has_value());
}

TEST_F(SaveTemplate, NoNameReachesOutsideTheTemplateFolder) {
    // Whatever the names, everything written lies in the template's own folder.
    const std::string names[] = {"../../../escape.png", "..\\..\\escape.png", "x/../../../../escape.png",
                                 "/etc/escape.png", "..:..:escape.png", "./././escape.png", "\\/:.png"};
    Json items = Json::array();
    for (const auto& n : names) items.push_back(media(n, "x"));
    // The answers are ignored on purpose: names that begin with a dot are refused, others such as
    // "/etc/escape.png" are saved under a flattened name. Only where files end up matters here.
    for (const auto& item : items) save({{"name", "Safe"}, {"media", Json::array({item})}});
    save({{"name", "../../../Escape"}, {"category", "../.."}});
    save({{"name", "Escape"}, {"category", "../../.."}});
    EXPECT_EQ(entries(h.home), std::vector<std::string>{"Movies"});
    EXPECT_EQ(entries(h.home / "Movies"), (std::vector<std::string>{"Framewick", "Motion Templates.localized"}));
    // Neither category made of dots may leave a folder behind, at this level or the next.
    EXPECT_EQ(entries(root()), std::vector<std::string>{"Titles.localized"});
    EXPECT_EQ(entries(root() / "Titles.localized"), std::vector<std::string>{"Framewick"});
    for (const auto& path : tree(titles())) {
        // Paths are relative to the category, so "Safe/Media/-etc-escape.png" has two slashes. A
        // third would mean that a separator in a media name had survived and created a folder.
        auto depth = std::count(path.begin(), path.end(), '/');
        // Template folder, Media, and a media file (x-..-..-..-..-escape.png).
        EXPECT_LE(depth, 2) << path;
        if (depth == 2) {
            EXPECT_NE(path.find("/Media/"), std::string::npos) << path;
        }
    }
}

TEST_F(SaveTemplate, ThumbnailsOverTheLimitOrBrokenAreSkippedWithoutAWord) {
    // Exactly at the limit, which is inclusive; the second save adds one byte and loses its large
    // thumbnail.
    const std::string atLimit(4'194'303, 'p');
    auto out = save({{"name", "Thumbs"}, {"large_png", fw::base64(atLimit)}, {"small_png", fw::base64("small")}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(fs::file_size(titles() / "Thumbs" / "large.png"), atLimit.size());
    EXPECT_EQ(fileText(titles() / "Thumbs" / "small.png"), "small");

    // One thumbnail is valid Base64 but too big, the other is not Base64 at all. Unlike bad media,
    // neither makes the save fail.
    out = save({{"name", "Skipped"}, {"large_png", fw::base64(atLimit + "p")}, {"small_png", "not base64!"}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(entries(titles() / "Skipped"), std::vector<std::string>{"Skipped.moti"});
    out = save({{"name", "Typed"}, {"large_png", 5}, {"small_png", Json::array()}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(entries(titles() / "Typed"), std::vector<std::string>{"Typed.moti"});
}

// ---- The refresh a save schedules ----------------------------------------------

class TemplateRefresh : public ::testing::Test {
protected:
    TemplateRefresh() {
        // The extension sits three levels inside the application, and the refresh must work its
        // way up from here to find the Framewick.app it launches.
        rig.bundle.where = rig.temp / "Framewick.app" / "Contents" / "PlugIns" / "Framewick.appex";
        rig.workspace.install("com.apple.FinalCut", app);
        finalCut = rig.workspace.start("com.apple.FinalCut", app);
    }
    // Saves a template; the files are written on a worker thread, so the
    // queue is run until the answer is there (the test's clock stands still).
    Outcome save() {
        auto out = rig.start("saveTemplate", {{"kind", "Titles"}, {"xml", kDoc}, {"name", "T"}});
        // Waits at least five seconds of real time in total before giving up. runPending carries
        // out queued work without advancing the fake clock, so the refresh delay still counts from
        // the moment of the write.
        for (int i = 0; i < 5000 && !out->has_value(); ++i) {
            std::this_thread::sleep_for(1ms);
            rig.queue.runPending();
        }
        // Throwing fails the test with a clear message instead of dereferencing an empty answer.
        if (!out->has_value()) throw std::runtime_error("saveTemplate did not answer");
        return **out;
    }
    HostRig rig;
    fs::path app = "/Applications/Final Cut Pro.app";
    fw::platform::RunningApplication finalCut;
};

TEST_F(TemplateRefresh, FinalCutInFrontIsRefreshedThreePointTwoSecondsAfterTheWrite) {
    ASSERT_TRUE(save().ok);
    // The recorded time comes from the queue's clock, not the system's, which is what makes the
    // exact delays below testable.
    EXPECT_EQ(Native::templateWritten, rig.queue.now());
    ASSERT_TRUE(Native::watching);
    // Final Cut comes to the front after the write (through the activation
    // watch the save started), but less than 2.5 s after it: it has not looked.
    rig.queue.advance(1s);
    rig.workspace.activate(finalCut);
    rig.settle();
    // 1 s and 2199 ms add up to 3199 ms after the write, one short of the delay. The next
    // millisecond brings it to 3200 and the launch is requested.
    rig.queue.advance(2199ms);
    EXPECT_TRUE(rig.workspace.requests.empty());
    rig.queue.advance(1ms);
    ASSERT_EQ(rig.workspace.requests.size(), 1u);
    // The refresh launches Framewick's own application and passes it the identifier of the
    // application to return to.
    EXPECT_EQ(rig.workspace.requests[0].application, rig.temp / "Framewick.app");
    EXPECT_EQ(rig.workspace.requests[0].configuration.arguments,
              (std::vector<std::string>{"--hand-back-to", "com.apple.FinalCut"}));
    // The refresh runs to its end once the hand-back has been carried out.
    rig.workspace.requests[0].done(std::nullopt);
    rig.settle();
    rig.queue.advance(10s);
    // No timer may remain once the refresh is over, or it could fire again later.
    EXPECT_EQ(rig.queue.timers(), 0u);
}

TEST_F(TemplateRefresh, NothingHappensWhenFinalCutIsBehindOrTheBridgeIsGone) {
    ASSERT_TRUE(save().ok);
    rig.queue.advance(10s);
    EXPECT_TRUE(rig.workspace.requests.empty());  // Final Cut was never in front

    // Now Final Cut is in front, so the second save would lead to a refresh. Destroying the bridge
    // before the delay has passed must cancel it, and leave no timer that could call into the
    // destroyed object.
    rig.workspace.activate(finalCut);
    rig.settle();
    ASSERT_TRUE(save().ok);
    rig.native.reset();
    rig.queue.runPending();
    rig.queue.advance(10s);
    EXPECT_TRUE(rig.workspace.requests.empty());
    EXPECT_EQ(rig.queue.timers(), 0u);
}

// ---- readTemplate ---------------------------------------------------------------

namespace {

class ReadTemplate : public ::testing::Test {
protected:
    // `app` is built from `h.temp`, so `h` has to stay declared before it.
    ReadTemplate() {
        fw::test::resetProcessState();
        h.workspace.install("com.apple.FinalCutApp", app);
    }
    fs::path builtIn() const {
        return app / "Contents/PlugIns/MediaProviders/MotionEffect.fxp/Contents/Resources/PETemplates.localized";
    }
    fs::path user() const { return h.home / "Movies" / "Motion Templates.localized"; }
    // Takes a std::string so that a relative path with a NUL in it is passed on whole.
    Outcome read(const std::string& rel) { return h.call("readTemplate", {{"rel", rel}}); }

    Harness h;
    fs::path app = h.temp / "Applications" / "Final Cut Pro.app";
};

}  // namespace

TEST_F(ReadTemplate, FinalCutsOwnTemplatesComeFirstThenTheUsers) {
    const std::string rel = "Titles.localized/Framewick/Glow/Glow.moti";
    putFile(builtIn() / rel, "built in \u00e9");
    putFile(user() / rel, "the user's");
    putFile(user() / "Titles.localized/Mine/Mine.motn", "mine");
    // The same relative path exists in both places with different text, so the answer shows which
    // root was searched first. The next read finds nothing built in and goes on to the user's
    // folder.
    EXPECT_EQ(read(rel).value, "built in \u00e9");
    EXPECT_EQ(read("Titles.localized/Mine/Mine.motn").value, "mine");

    // Without Final Cut only the user's folder is looked at.
    h.workspace.installed.clear();
    EXPECT_EQ(read(rel).value, "the user's");
    // The sentence names only the last part of the path.
    EXPECT_EQ(read("Titles.localized/Framewick/Gone/Gone.moti").error,
              "Final Cut's template \u201cGone.moti\u201d isn't on this Mac.");
    // A leading "/" stays inside the roots.
    putFile(h.temp / "outside.moef", "outside");
    // Joining an absolute path with std::filesystem's "/" discards the left side, which would lead
    // straight to this existing file. The error shows that it was looked for below the roots
    // instead.
    EXPECT_EQ(read((h.temp / "outside.moef").string()).error,
              "Final Cut's template \u201coutside.moef\u201d isn't on this Mac.");
}

TEST_F(ReadTemplate, OnlyTemplateDocumentsWithoutTwoDotsAreRead) {
    putFile(user() / "x.moti", "x");
    putFile(user() / "Titles.localized" / "a..b.moti", "x");
    // Two dots are refused anywhere, even inside a name such as "a..b.moti". The first two files
    // exist, so the refusal is not a matter of missing files. The extension must be the last one
    // and in lower case.
    for (const char* rel : {"Titles.localized/../x.moti", "Titles.localized/a..b.moti", "x.MOTI", "x", "x.txt",
                            "x.moti.txt"})
        EXPECT_EQ(read(rel).error, "That isn't a Motion template.") << rel;
    EXPECT_TRUE(read("x.moti").ok);
}

TEST_F(ReadTemplate, WhatIsThereButCannotBeReadIsSaidInOneSentence) {
    // mkfifo does not create parent folders, so the user's folder has to exist first.
    fs::create_directories(user());
    ASSERT_EQ(::mkfifo((user() / "pipe.moti").c_str(), 0600), 0);
    EXPECT_EQ(read("pipe.moti").error, "Final Cut's template \u201cpipe.moti\u201d isn't a file.");
    fs::create_directories(user() / "folder.moti");
    EXPECT_EQ(read("folder.moti").error, "Final Cut's template \u201cfolder.moti\u201d isn't a file.");
    // The byte E9 opens a three-byte sequence in UTF-8 and nothing follows it here, so the text is
    // ill-formed and is refused rather than repaired.
    putFile(user() / "latin1.moti", "caf\xe9");
    EXPECT_EQ(read("latin1.moti").error, "The file \u201clatin1.moti\u201d couldn't be read because it isn't UTF-8 text.");
    EXPECT_EQ(read(std::string("x\0.moti", 7)).error, "That isn't a Motion template.");
}

// ---- openInMotion -----------------------------------------------------------------

TEST(OpenInMotion, OpensTemplatesInAMotionTemplatesFolderWithMotion) {
    fw::test::resetProcessState();
    Harness h;
    auto doc = h.home / "Movies" / "Motion Templates.localized" / "Transitions.localized" / "Framewick" / "Wipe" /
               "Wipe.motr";
    putFile(doc, "<ozml/>");
    auto desktop = h.home / "Desktop" / "Wipe.motr";
    putFile(desktop, "<ozml/>");
    // On a volume that ignores case this is the same file as `doc`, so the refusal below must come
    // from the spelling of the extension.
    auto upper = doc.parent_path() / "Wipe.MOTR";
    putFile(upper, "<ozml/>");

    // Asked before Motion is installed: a good template gets the sentence about Motion, and no
    // launch is requested, as the count of one further down confirms.
    EXPECT_EQ(h.call("openInMotion", {{"path", doc.string()}}).error, "Motion isn't on this Mac.");
    h.workspace.install("com.apple.motionapp", "/Applications/Motion.app");
    auto out = h.call("openInMotion", {{"path", doc.string()}});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, true);
    ASSERT_EQ(h.workspace.requests.size(), 1u);
    // The document is handed over with symbolic links resolved, so the expected path has to be
    // made canonical as well.
    EXPECT_EQ(h.workspace.requests[0].documents, std::vector<fs::path>{fs::canonical(doc)});
    EXPECT_EQ(h.workspace.requests[0].application, "/Applications/Motion.app");

    // The newer identifier is preferred.
    h.workspace.install("com.apple.motionappApp", "/Applications/Motion 6.app");
    ASSERT_TRUE(h.call("openInMotion", {{"path", doc.string()}}).ok);
    EXPECT_EQ(h.workspace.requests.back().application, "/Applications/Motion 6.app");

    // In turn: outside the templates folder, wrong case, not there, a trailing NUL that a C string
    // would hide, and empty.
    for (const std::string& bad : {desktop.string(), upper.string(), (doc.parent_path() / "Gone.motr").string(),
                                   doc.string() + std::string("\0", 1), std::string()})
        EXPECT_EQ(h.call("openInMotion", {{"path", bad}}).error, "That template isn't in Motion Templates.") << bad;
    // Still the two launches from the successful calls; no refused path got as far as the
    // workspace.
    EXPECT_EQ(h.workspace.requests.size(), 2u);
}
