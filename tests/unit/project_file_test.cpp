// The project file reader with the real libxml2 on real files: what it keeps,
// and the sentence for every kind of file it refuses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "fakes/Fakes.h"
#include "sim/ProjectFile.h"

using fw::platform::MediaTime;
using fw::platform::sameInstant;
using fw::sim::LoadError;
using fw::test::TempDir;
using namespace std::chrono_literals;

namespace {

// The text is written in binary mode so that NUL bytes and foreign encodings reach the disk
// unchanged. The temporary stream closes at the end of its statement, so the file is complete
// before its path is returned.
std::filesystem::path write(const TempDir& dir, const std::string& name, const std::string& text) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// Wraps the body in a complete file. The DOCTYPE has no declarations of its own, which the reader
// accepts, and the format "f" has a frame duration of 1001/30000 s for sequences that name it.
std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n<resources>"
           "<format id=\"f\" frameDuration=\"1001/30000s\"/></resources>\n" +
           body + "</fcpxml>\n";
}

// Reserves the whole size first, since some callers build strings of tens of thousands of
// characters from very short pieces.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Turns the outcome into text that can be compared: the sentence of the refusal, or "(loaded)"
// when the file was accepted. Only LoadError is caught, so an exception of another type isn't
// mistaken for a proper refusal.
std::string loadError(const std::filesystem::path& file) {
    try {
        fw::sim::readProjectFile(file);
    } catch (const LoadError& e) {
        return e.what();
    }
    return "(loaded)";
}

std::string sentence(const std::string& file, const std::string& rest) {
    return "The project file \u201c" + file + "\u201d " + rest;
}

// Adds user and system time for the calling thread alone. Time spent waiting, or used by other
// threads, doesn't count, so a busy machine doesn't distort the figure.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

TEST(ProjectFile, ReadsProjectsWithTheirEventAndLibrary) {
    TempDir dir;
    auto file = write(dir, "lib.fcpxml", document(R"(
<library location="file:///Users/ed/Movies/My%20Trip.fcpbundle/">
  <event name="Day &amp; Night" uid="EV">
    <project name="First" uid="P1"><sequence format="f" tcStart="108000000/30000s" duration="3003/100s" tcFormat="DF"/></project>
    <project name="A &amp;amp; B"><sequence format="missing"/></project>
  </event>
</library>
<project name="Loose" uid="P3"><sequence format="f" duration="5s"/></project>)"));
    auto model = fw::sim::readProjectFile(file);
    ASSERT_EQ(model.projects.size(), 3u);
    const auto& p = model.projects[0];
    EXPECT_EQ(p.name, "First");
    EXPECT_EQ(p.uid, "P1");
    // The fraction is kept as written: 108000000/30000s isn't reduced to 3600/1. Where only the
    // instant matters, sameInstant compares the values instead.
    EXPECT_EQ(p.start.value, 108000000);
    EXPECT_EQ(p.start.timescale, 30000);
    EXPECT_TRUE(sameInstant(p.duration, MediaTime::make(3003, 100)));
    EXPECT_TRUE(sameInstant(p.frameDuration, MediaTime::make(1001, 30000)));
    // This is the value for tcFormat="DF".
    EXPECT_EQ(p.timecodeFormat, 1);
    ASSERT_TRUE(p.event && p.library);
    EXPECT_EQ(p.event->name, "Day & Night");
    EXPECT_EQ(p.event->uid, "EV");
    // The name comes from the last part of the location, percent-decoded and without its
    // extension, while the address below keeps its %20 and final slash.
    EXPECT_EQ(p.library->name, "My Trip");
    EXPECT_EQ(p.library->url, "file:///Users/ed/Movies/My%20Trip.fcpbundle/");
    // The library element carries no uid, so the reader has to supply one.
    EXPECT_FALSE(p.library->uid.empty());

    // Entities are decoded exactly once: "&amp;amp;" becomes "&amp;", and a second pass would
    // wrongly leave a bare "&".
    EXPECT_EQ(model.projects[1].name, "A &amp; B");
    EXPECT_FALSE(model.projects[1].frameDuration.valid()) << "an unknown format gives no frame duration";
    // A sequence without tcStart starts at zero.
    EXPECT_TRUE(sameInstant(model.projects[1].start, MediaTime::zero()));
    EXPECT_FALSE(model.projects[2].event || model.projects[2].library);
}

TEST(ProjectFile, ProjectsInDocumentOrderWithTheNearestEventAndLibrary) {
    TempDir dir;
    // Formats after the projects that use them; events and libraries nested
    // in folders of their own.
    auto file = write(dir, "order.fcpxml", R"(<fcpxml version="1.10">
<library location="file:///m/Outer.fcpbundle">
  <event name="E1">
    <folder><project name="One"><sequence format="r25" duration="1s"/></project></folder>
    <event name="Inner" uid="I"><project name="Two"><sequence format="r30"/></project></event>
    <project name="Three"><sequence/></project>
  </event>
  <library location="file:///m/%E6%97%85.fcpbundle/"><project name="Four"><sequence format="r25"/></project></library>
  <project name="Five"><sequence format="r25"/></project>
</library>
<resources><format id="r25" frameDuration="1/25s"/><format id="r30" frameDuration="1/30s"/></resources>
</fcpxml>)");
    // The format ids can be resolved only once the resources at the end have been read, so a frame
    // duration can't be settled while its project is being parsed.
    auto model = fw::sim::readProjectFile(file);
    ASSERT_EQ(model.projects.size(), 5u);
    // A null event means the project must have none, and an invalid frame means no frame duration.
    // Four sits in a library inside Outer and takes the inner name, whose %E6%97%85 decodes to one
    // character. Five follows the end of that library and must be back in Outer.
    struct Want {
        const char* name;
        const char* event;
        const char* library;
        MediaTime frame;
    } want[] = {
        {"One", "E1", "Outer", MediaTime::make(1, 25)},
        {"Two", "Inner", "Outer", MediaTime::make(1, 30)},
        {"Three", "E1", "Outer", MediaTime::invalid()},
        {"Four", nullptr, "\u65c5", MediaTime::make(1, 25)},
        {"Five", nullptr, "Outer", MediaTime::make(1, 25)},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& p = model.projects[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(p.name, want[i].name);
        // The "-" makes a missing event show up as a failed comparison instead of a null
        // dereference.
        if (want[i].event) EXPECT_EQ(p.event ? p.event->name : "-", want[i].event);
        else EXPECT_FALSE(p.event);
        ASSERT_TRUE(p.library);
        EXPECT_EQ(p.library->name, want[i].library);
        if (want[i].frame.valid()) EXPECT_TRUE(sameInstant(p.frameDuration, want[i].frame));
        else EXPECT_FALSE(p.frameDuration.valid());
    }
    EXPECT_EQ(model.projects[1].event->uid, "I");
    // E1 has no uid, so both projects get one derived from its name, and it must come out equal or
    // they would seem to belong to different events.
    EXPECT_EQ(model.projects[0].event->uid, model.projects[2].event->uid) << "made up from the event's name";
}

TEST(ProjectFile, FindsTheFirstProjectAtAnyDepthTheParserAccepts) {
    TempDir dir;
    // The deep project comes first and is found, with the later one after it.
    auto deep = write(dir, "deep.fcpxml", "<fcpxml>" + repeat("<folder>", 100) +
                                              "<project name=\"Deep\"><sequence duration=\"2s\"/></project>" +
                                              repeat("</folder>", 100) +
                                              "<project name=\"Later\"><sequence/></project></fcpxml>");
    auto model = fw::sim::readProjectFile(deep);
    ASSERT_EQ(model.projects.size(), 2u);
    EXPECT_EQ(model.projects[0].name, "Deep");
    EXPECT_EQ(model.projects[1].name, "Later");

    // 256 levels, the sequence on the last one, is as deep as a file may go.
    auto deepest = write(dir, "deepest.fcpxml", "<fcpxml>" + repeat("<e>", 253) + "<project name=\"D\"><sequence/></project>" +
                                                    repeat("</e>", 253) + "</fcpxml>");
    // The root is level 1, the 253 wrappers reach level 254, the project is 255 and its sequence
    // 256.
    EXPECT_EQ(fw::sim::readProjectFile(deepest).projects.at(0).name, "D");
    auto tooDeep = write(dir, "toodeep.fcpxml", "<fcpxml>" + repeat("<e>", 254) + "<project name=\"D\"><sequence/></project>" +
                                                    repeat("</e>", 254) + "</fcpxml>");
    // One more wrapper moves the sequence to level 257. The whole file is then refused; the
    // project isn't silently skipped.
    EXPECT_EQ(loadError(tooDeep), sentence("toodeep.fcpxml", "nests elements more than 256 levels deep."));
}

TEST(ProjectFile, TextIsReadPastLibxml2sTextLimitWithoutBeingKept) {
    TempDir dir;
    // One text node of 11 MB: more than libxml2 lets a tree hold.
    auto file = write(dir, "notes.fcpxml", document("<project name=\"P\"><note>" + std::string(11'000'000, 'x') +
                                                     "</note><sequence/></project>"));
    // The note lies inside the project and ahead of its sequence, so the reader has to get through
    // all 11 million characters before it can tell that the project is complete.
    EXPECT_EQ(fw::sim::readProjectFile(file).projects.at(0).name, "P");
}

TEST(ProjectFile, Utf16WithAByteOrderMarkIsRead) {
    TempDir dir;
    std::string text = "\xff\xfe";  // UTF-16LE, ASCII only
    // Each ASCII character becomes itself followed by a zero byte, which is its little-endian
    // UTF-16 form and matches the FF FE mark at the start.
    for (char c : std::string("<fcpxml><project name=\"W\"><sequence/></project></fcpxml>")) text += {c, '\0'};
    EXPECT_EQ(fw::sim::readProjectFile(write(dir, "wide.fcpxml", text)).projects.at(0).name, "W");
}

TEST(ProjectFile, HostileFilesAreRefusedInOneSentence) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder.fcpxml");
    auto over = dir / "over.fcpxml";
    std::ofstream(over) << "<fcpxml>";
    std::filesystem::resize_file(over, fw::sim::kMaxProjectFileBytes + 1);  // sparse: refused before reading
    const std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE fcpxml [";
    // Each entity from b to k repeats the one before it ten times. That is ten steps, so a single
    // &k; would expand to 10^10 copies of "lol", about 30 billion characters. The refusal has to
    // come from the declarations, before anything is expanded.
    const std::string laughs = doctype + "<!ENTITY a \"lol\">" + [] {
        std::string s;
        for (char c = 'b'; c <= 'k'; ++c)
            s += std::string("<!ENTITY ") + c + " \"" + repeat(std::string("&") + char(c - 1) + ";", 10) + "\">";
        return s;
    }() + "]>\n<fcpxml><project name=\"&k;\"><sequence/></project></fcpxml>";
    std::string manyAttributes, manyNamespaces;
    // One attribute over the limit of 256, each with a name of its own, because a repeated
    // attribute would already make the file ill-formed.
    for (int i = 0; i < 257; ++i) manyAttributes += " a" + std::to_string(i) + "=\"\"";
    // These 65 elements are never closed. The refusal must therefore come when the 65th namespace
    // is declared, before the closing root tag shows that the nesting is broken. They stay well
    // below the depth limit, so that sentence can't appear instead.
    for (int i = 0; i < 65; ++i) manyNamespaces += "<e xmlns:n" + std::to_string(i) + "=\"urn:x\">";
    std::string manyNames;
    // The elements are siblings and empty, so only the number of different names grows, not the
    // depth.
    for (int i = 0; i < 10'001; ++i) manyNames += "<n" + std::to_string(i) + "/>";

    // Pairs a file with the end of its sentence; sentence() adds the start from the file name. In
    // the location cases the trouble appears only after percent-decoding: %2F gives a slash inside
    // a name, %FF isn't valid UTF-8 and %00 is a NUL. The sentence quotes the location as it was
    // written, still encoded.
    struct Case {
        std::filesystem::path file;
        std::string rest;
    } cases[] = {
        {dir / "absent.fcpxml", "can't be read."},
        {dir / "folder.fcpxml", "can't be read."},
        {over, "is over 80 MB."},
        {write(dir, "empty.fcpxml", ""), "isn't well-formed XML."},
        {write(dir, "broken.fcpxml", "<fcpxml><project>"), "isn't well-formed XML."},
        // Text of the document that reads like one of libxml2's limits is no limit.
        {write(dir, "says.fcpxml", "<fcpxml><!--- too big found, AttValue length too long"), "isn't well-formed XML."},
        {write(dir, "pi.fcpxml", "<fcpxml><?x too big found"), "isn't well-formed XML."},
        // Starts that libxml2 would read through a converter of its own.
        {write(dir, "ucs4.fcpxml", std::string("\0\0\0<\0\0\0f", 8)), "isn't well-formed XML."},
        {write(dir, "utf16.fcpxml", std::string("<\0f\0", 4)), "isn't well-formed XML."},
        {write(dir, "ebcdic.fcpxml", "\x4C\x6F\xA7\x94"), "isn't well-formed XML."},
        {write(dir, "other.xml", "<plist/>"), "isn't an FCPXML document."},
        {write(dir, "none.fcpxml", document("<event name=\"e\"/>")), "holds no project."},
        {write(dir, "laughs.fcpxml", laughs), "declares entities, which Framewick doesn't read."},
        {write(dir, "param.fcpxml", doctype + "<!ENTITY % p \"\">]><fcpxml/>"),
         "declares entities, which Framewick doesn't read."},
        {write(dir, "outside.fcpxml", doctype + "<!ENTITY x SYSTEM \"file:///etc/passwd\">]><fcpxml>&x;</fcpxml>"),
         "declares entities, which Framewick doesn't read."},
        {write(dir, "attlist.fcpxml", doctype + "<!ATTLIST sequence tcFormat CDATA \"DF\">]><fcpxml/>"),
         "declares elements or attributes of its own, which Framewick doesn't read."},
        {write(dir, "latin1.fcpxml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><fcpxml><project name=\"\xe9\">"
                                     "<sequence/></project></fcpxml>"),
         "isn't well-formed XML."},  // FCPXML is UTF-8: the declaration is not followed
        {write(dir, "undeclared.fcpxml", "<fcpxml><project name=\"&x;\"><sequence/></project></fcpxml>"),
         "isn't well-formed XML."},
        {write(dir, "attr.fcpxml", "<fcpxml><project name=\"" + std::string(11'000'000, 'n') + "\"/></fcpxml>"),
         "has an attribute value longer than 10 MB."},
        {write(dir, "comment.fcpxml", "<fcpxml><!--" + std::string(11'000'000, 'c') + "--></fcpxml>"),
         "has a comment longer than 10 MB."},
        {write(dir, "name.fcpxml", "<fcpxml><" + std::string(60'000, 'n') + "/></fcpxml>"),
         "has a name longer than 50,000 characters."},
        {write(dir, "attributes.fcpxml", "<fcpxml><e" + manyAttributes + "/></fcpxml>"),
         "has an element with more than 256 attributes."},
        {write(dir, "namespaces.fcpxml", "<fcpxml>" + manyNamespaces + "</fcpxml>"),
         "declares more than 64 XML namespaces."},
        {write(dir, "names.fcpxml", "<fcpxml>" + manyNames + "</fcpxml>"), "uses more than 10,000 different names."},
        {write(dir, "projectname.fcpxml", document("<project name=\"" + std::string(1025, 'n') + "\"><sequence/></project>")),
         "has a project name longer than 1,024 bytes."},
        {write(dir, "slash.fcpxml", document("<library location=\"file:///m/a%2Fb.fcpbundle/\"/>")),
         "has a library location Framewick can't use: \u201cfile:///m/a%2Fb.fcpbundle/\u201d."},
        {write(dir, "utf8.fcpxml", document("<library location=\"file:///m/%FF.fcpbundle/\"/>")),
         "has a library location Framewick can't use: \u201cfile:///m/%FF.fcpbundle/\u201d."},
        {write(dir, "nul.fcpxml", document("<library location=\"file:///m/a%00.fcpbundle\"/>")),
         "has a library location Framewick can't use: \u201cfile:///m/a%00.fcpbundle\u201d."},
    };
    for (const auto& c : cases) EXPECT_EQ(loadError(c.file), sentence(c.file.filename().string(), c.rest)) << c.file;

    // The sequence must be a direct child of its project. One wrapped in another element doesn't
    // count, and the sentence then names the project as well as the file.
    auto noSequence = write(dir, "noseq.fcpxml", document("<project name=\"P\"><x><sequence/></x></project>"));
    EXPECT_EQ(loadError(noSequence), "The project \u201cP\u201d in \u201cnoseq.fcpxml\u201d has no sequence.");
}

TEST(ProjectFile, AQuadraticEntityFileIsRefusedAtOnce) {
    TempDir dir;
    // One 100,000-character entity used 20,000 times in attributes: two
    // billion characters once expanded.
    auto file = write(dir, "quadratic.fcpxml", "<!DOCTYPE fcpxml [<!ENTITY e \"" + std::string(100'000, 'e') +
                                                   "\">]>\n<fcpxml><project name=\"" + repeat("&e;", 20'000) +
                                                   "\"><sequence/></project></fcpxml>");
    // Measured after the file is written, so that building the input isn't counted.
    const double before = cpuSeconds();
    EXPECT_EQ(loadError(file), sentence("quadratic.fcpxml", "declares entities, which Framewick doesn't read."));
    EXPECT_LT(cpuSeconds() - before, 2.0) << "hang guard";
}

TEST(ProjectFile, EveryKeptTimeIsCheckedTheSameWay) {
    TempDir dir;
    // Left empty on purpose: it marks the cases that must load. An empty string can't serve for
    // this, because duration="" is itself a refused time that the sentence quotes as empty.
    const std::optional<std::string> loads;
    // The cases sit on both sides of the limits. Frame durations of 1/1000 s and 10 s load, while
    // 1/1001 s and 10001/1000 s don't. A duration may reach 1,000,000 s, which 2000000000/2000s
    // equals exactly. Signs, decimals, spaces, a missing unit and a zero denominator are refused,
    // and so is a denominator of 2147483648. A quoted time is cut to 40 characters and an
    // ellipsis.
    struct Case {
        std::string sequence;                // attributes of the sequence
        std::string frame;                   // the format's frameDuration, if any
        std::optional<std::string> refused;  // the time the sentence names
    } cases[] = {
        {"tcStart=\"0s\" duration=\"1000000s\"", "1/1000s", loads},
        {"duration=\"2000000000/2000s\"", "10s", loads},
        {"", "100/2500s", loads},
        {"", "", loads},  // a format without a frame duration gives the project none
        {"", "9300000000s", "9300000000s"},
        {"", "1/2147483647s", "1/2147483647s"},
        {"", "0s", "0s"},
        {"", "1/1001s", "1/1001s"},
        {"", "10001/1000s", "10001/1000s"},
        {"tcStart=\"9223372036854775807s\"", "1/25s", "9223372036854775807s"},
        {"tcStart=\"" + std::string(60, '9') + "s\"", "1/25s", std::string(40, '9') + "\u2026"},
        {"duration=\"1000001s\"", "1/25s", "1000001s"},
        {"duration=\"-1s\"", "1/25s", "-1s"},
        {"tcStart=\"-3600s\"", "1/25s", "-3600s"},
        {"duration=\"+1s\"", "1/25s", "+1s"},
        {"duration=\"1/0s\"", "1/25s", "1/0s"},
        {"duration=\"1/2147483648s\"", "1/25s", "1/2147483648s"},
        {"duration=\"1.5s\"", "1/25s", "1.5s"},
        {"duration=\"5\"", "1/25s", "5"},
        {"duration=\"5 s\"", "1/25s", "5 s"},
        {"duration=\"5/s\"", "1/25s", "5/s"},
        {"duration=\"s\"", "1/25s", "s"},
        {"duration=\"\"", "1/25s", ""},
    };
    for (const auto& c : cases) {
        // Without a frame the attribute is left out altogether. Writing it with an empty value
        // would test a malformed time instead of a missing one.
        std::string format = c.frame.empty() ? "<format id=\"f\"/>" : "<format id=\"f\" frameDuration=\"" + c.frame + "\"/>";
        auto file = write(dir, "t.fcpxml", "<fcpxml><resources>" + format + "</resources><project name=\"P\"><sequence format=\"f\" " +
                                               c.sequence + "/></project></fcpxml>");
        // The same sentence is expected whether the time stands in the sequence or in the format,
        // and it quotes the text from the file, not a parsed number.
        std::string want = c.refused ? sentence("t.fcpxml", "has a time Framewick can't use: \u201c" + *c.refused + "\u201d.") : "(loaded)";
        EXPECT_EQ(loadError(file), want) << c.sequence << " / " << c.frame;
    }
}

TEST(ProjectFile, TimesAreExactRationals) {
    auto t = fw::sim::parseFcpxmlTime("1001/30000s");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->value, 1001);
    EXPECT_EQ(t->timescale, 30000);
    // This is exactly 1,000,000 s with the largest denominator allowed, so the limit itself is
    // still accepted.
    EXPECT_EQ(fw::sim::parseFcpxmlTime("2147483647000000/2147483647s")->value, 2147483647000000);
    // One unit more in the numerator is less than half a nanosecond over the limit and is already
    // refused, so the comparison must not round.
    EXPECT_FALSE(fw::sim::parseFcpxmlTime("2147483647000001/2147483647s"));
    // Leading zeros don't change the value and aren't read as octal.
    EXPECT_EQ(fw::sim::parseFcpxmlTime("0007s")->value, 7);
    // The numerator is just 1 behind 2000 zeros. The denominator of fifty nines is what can't be
    // accepted, and it must be refused without overflowing on the way.
    EXPECT_FALSE(fw::sim::parseFcpxmlTime(std::string(2000, '0') + "1/" + std::string(50, '9') + "s"));
}

TEST(ProjectFile, PiecesOfAnySizeReadTheSame) {
    std::string attributes;
    // 300 attributes are well over the limit of 256, and the element is long enough to span
    // several pieces at each of the sizes used below.
    for (int i = 0; i < 300; ++i) attributes += " a" + std::to_string(i) + "='x'";
    const std::string good = document(
        "<library location=\"file:///m/L.fcpbundle\"><event name=\"E\"><project name=\"A\" uid=\"U\">"
        "<sequence format=\"f\" tcStart=\"3600s\" duration=\"10s\"/></project></event></library>");
    const std::string wide = "<fcpxml><e" + attributes + "/></fcpxml>";
    // Pieces of one and seven bytes split tags, names and values at arbitrary places, so the
    // parser has to carry its state from one feed to the next. The last size passes the good
    // document whole.
    for (std::size_t piece : {std::size_t(1), std::size_t(7), good.size()}) {
        SCOPED_TRACE(piece);
        fw::sim::ProjectParser parser("p.fcpxml");
        // The last piece may be shorter, since substr stops at the end of the text. finish() must
        // come after the last feed, as only then is the document known to be complete.
        for (std::size_t at = 0; at < good.size(); at += piece) parser.feed(std::string_view(good).substr(at, piece));
        auto model = parser.finish();
        ASSERT_EQ(model.projects.size(), 1u);
        EXPECT_EQ(model.projects[0].library->name, "L");
        EXPECT_TRUE(sameInstant(model.projects[0].start, MediaTime::make(3600, 1)));

        fw::sim::ProjectParser refusing("w.fcpxml");
        std::string error;
        // The refusal may come from a feed or only from finish(), depending on the piece size, so
        // both calls are inside the try.
        try {
            for (std::size_t at = 0; at < wide.size(); at += piece) refusing.feed(std::string_view(wide).substr(at, piece));
            refusing.finish();
        } catch (const LoadError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, sentence("w.fcpxml", "has an element with more than 256 attributes."));
    }
}

// Opening a pipe for reading normally waits until there is a writer, and here there never is one.
// The link leads to a device that never ends. Both must be recognised by their kind and not by
// reading them.
TEST(ProjectFile, PipesAndDevicesAreRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.fcpxml").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.fcpxml");
    for (const char* name : {"pipe.fcpxml", "zero.fcpxml"}) {
        // A reader stuck on the pipe would never return: wait on another thread.
        auto result = std::make_shared<std::promise<std::string>>();
        auto future = result->get_future();
        // The thread is detached so that a stuck reader can't block the test at a join. It shares
        // ownership of the promise and has its own copy of the path, so both remain valid if the
        // test gives up first.
        std::thread([result, file = dir / name] { result->set_value(loadError(file)); }).detach();
        // This has to stop the test on failure, because the get() below would wait forever on a
        // reader that is stuck.
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << name << " blocked";
        EXPECT_EQ(future.get(), sentence(name, "isn't an ordinary file."));
    }
}

TEST(ProjectFile, AFileThatGrowsWhileReadIsNotReadPastTheLimit) {
    TempDir dir;
    auto file = dir / "growing.fcpxml";
    std::ofstream out(file, std::ios::binary);
    // Spaces after the root tag are legal content, so nothing in the text itself gives the parser
    // a reason to stop early.
    const std::string block(1 << 20, ' ');
    out << "<fcpxml>";
    for (int i = 0; i < 40; ++i) out << block;
    out.flush();
    // The reader starts on 40 MB and the file goes on growing to 100 MB, far
    // faster than the reader reads.
    std::mutex m;
    // Holds the reader back until the writer thread is running, so that the file grows during the
    // read and not after it.
    std::condition_variable cv;
    bool started = false;
    std::thread writer([&] {
        {
            // The inner block frees the lock before the notification, so the woken thread doesn't
            // have to wait for it.
            std::lock_guard lock(m);
            started = true;
        }
        cv.notify_all();
        for (int i = 0; i < 60; ++i) out << block;
        out.flush();
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started; });
    }
    // Runs beside the writer, so the size seen on opening can be below the limit and the bytes
    // have to be counted while reading. The root element is never closed: a reader that stopped
    // quietly at the limit would report ill-formed XML instead.
    const std::string error = loadError(file);
    // The writer uses the stream, the lock and the flag by reference, so it has to end before they
    // are destroyed.
    writer.join();
    EXPECT_EQ(error, sentence("growing.fcpxml", "is over 80 MB."));
}
