/*
 * Checks how a nested sequence specifier becomes a map of names, and how a library name becomes
 * the path of one bundle under Movies. The specifier tests build bytes with
 * encodeSequenceSpecifier or with nameSpec and flatten, then pass them to specifier together with
 * a file service. When the library name leads to exactly one eligible bundle, that result also
 * carries a file URL, so the search and URL rules tested further down feed the same map. Each Home
 * is a separate directory tree, because the search depends on what is on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakes/Fakes.h"
#include "host/Descriptor.h"
#include "host/SequenceNames.h"

using fw::host::Descriptor;
using fw::host::encodeSequenceSpecifier;
using fw::host::fourCC;
using fw::host::specifier;
using Shown = std::map<std::string, std::string>;
namespace fs = std::filesystem;
namespace type = fw::host::type;

namespace {

// A temporary home with its Movies folder, seen through the real Linux file services.
struct Home {
    // Members are initialised in declaration order, and home, files and movies all derive from
    // temp, so it has to stay first. It is also destroyed last, after the file service that uses
    // its paths.
    fw::test::TempDir temp;
    fs::path home = temp / "home";
    fw::platform::LinuxFiles files{home, temp / "data"};
    fs::path movies = home / "Movies";

    // Creates home and Movies in one call, so tests can write straight into either folder.
    Home() { fs::create_directories(movies); }
    void bundle(const fs::path& relative) { fs::create_directories(movies / relative); }
};

// Builds one link of a chain: the class wanted, its name, and in 'from' the specifier of its
// container. The outermost record is therefore the project and the library lies deepest. The array
// reference accepts only four characters plus the terminator, so a class code of another length
// does not compile.
Descriptor nameSpec(const char (&cls)[5], std::string_view name, Descriptor from, bool reversed = false) {
    std::vector<Descriptor::Field> fields = {{fourCC("want"), Descriptor::typeCode(fourCC(cls))},
                                             {fourCC("form"), Descriptor::scalar(type::enumerated, "name")},
                                             {fourCC("seld"), Descriptor::text(name)},
                                             {fourCC("from"), std::move(from)}};
    // Reversing the fields puts 'from' first and 'want' last, which shows that keys are found by
    // name and not by position.
    if (reversed) std::reverse(fields.begin(), fields.end());
    return Descriptor::record(type::objectSpecifier, std::move(fields));
}

}  // namespace

// The same three names must come out whatever text type carries them. The accented letter matters
// here, since its bytes differ between Mac Roman and UTF-8.
TEST(Specifier, ChainGivesTheThreeNames) {
    Home h;
    const Shown expected = {{"project", "Cut 1"}, {"event", "Day \u00e9"}, {"library", "Show"}};
    EXPECT_EQ(specifier(encodeSequenceSpecifier("Cut 1", "Day \u00e9", "Show"), h.files), expected);
    EXPECT_EQ(specifier(encodeSequenceSpecifier("Cut 1", "Day \u00e9", "Show", type::macText), h.files), expected)
        << "Mac Roman names read the same";
    EXPECT_EQ(specifier(encodeSequenceSpecifier("Cut 1", "Day \u00e9", "Show", type::utf8Text), h.files), expected);

    // The same chain with every record's keys in reverse order.
    auto shuffled = nameSpec("fxpj", "Cut 1",
                             nameSpec("fxev", "Day \u00e9", nameSpec("fxlb", "Show", Descriptor::scalar(type::null), true), true),
                             true);
    EXPECT_EQ(specifier(fw::host::flatten(shuffled), h.files), expected);
}

TEST(Specifier, WalkRules) {
    Home h;
    // A null scalar in 'from' ends a chain.
    auto null = Descriptor::scalar(type::null);
    // Nine specifiers: eight of an unknown class, the library ninth, beyond the walk.
    auto deep = nameSpec("fxlb", "Too deep", null);
    // Each pass wraps the chain in one more outer record, so after eight passes the library is the
    // ninth specifier counted from the root.
    for (int k = 0; k < 8; ++k) deep = nameSpec("zzzz", "x", deep);
    // Eight specifiers with the project eighth: still read.
    auto eighth = nameSpec("fxpj", "Eighth", null);
    // Seven wraps leave the project at position eight, the last one read. Together with the chain
    // above, this pins the limit from both sides.
    for (int k = 0; k < 7; ++k) eighth = nameSpec("zzzz", "x", eighth);
    // A chain far deeper than the walk reads, its first three names first:
    // only what the walk reads is decoded, so the depth of the rest (and what
    // lies there: here bytes that do not decode at all) does not matter.
    auto longChain = nameSpec("zzzz", "x", null);
    // One inner record plus 60 wraps gives 61, and the three named records added next make 64.
    for (int k = 0; k < 60; ++k) longChain = nameSpec("zzzz", "x", longChain);
    longChain = nameSpec("fxpj", "P", nameSpec("fxev", "E", nameSpec("fxlb", "L", longChain)));
    std::string longBytes = fw::host::flatten(longChain);
    // nameSpec puts 'from' last, so the tail of the bytes belongs to the deepest records. Four
    // bytes replace four, which keeps the total length unchanged and spoils only content beyond
    // the walk.
    longBytes.replace(longBytes.size() - 40, 4, "\xff\xff\xff\xff");
    // A known class without a usable name still yields its key, with an empty string. A record
    // without 'want' yields nothing at all, as noWant shows.
    auto noSeld = Descriptor::record(type::objectSpecifier, {{fourCC("want"), Descriptor::typeCode(fourCC("fxev"))}});
    auto numberSeld = Descriptor::record(type::objectSpecifier, {{fourCC("want"), Descriptor::typeCode(fourCC("fxev"))},
                                                                 {fourCC("seld"), Descriptor::scalar(fourCC("long"), "abcd")}});
    auto noWant = Descriptor::record(type::objectSpecifier, {{fourCC("seld"), Descriptor::text("Nameless")}});
    auto recordRoot = Descriptor::record(type::record, {{fourCC("want"), Descriptor::typeCode(fourCC("fxpj"))},
                                                        {fourCC("seld"), Descriptor::text("P")}});

    struct Case {
        const char* what;
        std::string bytes;
        // nullopt means that no name was recognised, which differs from a map holding an empty
        // name.
        std::optional<Shown> shown;
    };
    const Case cases[] = {
        {"a later specifier of the same class wins", fw::host::flatten(nameSpec("fxpj", "Inner", nameSpec("fxpj", "Outer", null))),
         Shown{{"project", "Outer"}}},
        {"project alone", fw::host::flatten(nameSpec("fxpj", "P", null)), Shown{{"project", "P"}}},
        {"the eighth specifier is read", fw::host::flatten(eighth), Shown{{"project", "Eighth"}}},
        {"the ninth is not", fw::host::flatten(deep), std::nullopt},
        {"a chain 64 specifiers deep", longBytes, Shown{{"project", "P"}, {"event", "E"}, {"library", "L"}}},
        {"'seld' absent", fw::host::flatten(noSeld), Shown{{"event", ""}}},
        {"'seld' not text", fw::host::flatten(numberSeld), Shown{{"event", ""}}},
        {"'want' absent", fw::host::flatten(noWant), std::nullopt},
        {"a plain record is no specifier", fw::host::flatten(recordRoot), std::nullopt},
        {"a scalar root", fw::host::flatten(Descriptor::text("sequenceChanged")), std::nullopt},
        {"not a descriptor", "bplist00", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(specifier(c.bytes, h.files), c.shown) << c.what;
}

TEST(Specifier, HostileBytesGiveABoundedResult) {
    Home h;
    // With this bundle on disk, a change that leaves the library name intact can also yield
    // library_url, so the fourth key is really reachable below.
    h.bundle("Show.fcpbundle");
    auto valid = encodeSequenceSpecifier("Cut", "Day", "Show");
    // Every proper prefix is tried, from zero bytes to one short of the whole, and none may give a
    // partial result.
    for (std::size_t n = 0; n < valid.size(); ++n) EXPECT_FALSE(specifier(valid.substr(0, n), h.files)) << "cut at " << n;
    // Every single-byte change: never more than the four keys.
    for (std::size_t i = 0; i < valid.size(); ++i)
        for (int v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            // Starts again from the valid bytes each time, so changes never add up.
            auto bent = valid;
            bent[i] = static_cast<char>(v);
            if (auto shown = specifier(bent, h.files)) {
                EXPECT_LE(shown->size(), 4u);
            }
        }
}

TEST(Specifier, LibraryUrlForTheOneBundleFound) {
    Home h;
    h.bundle("Shows/My Show #1.fcpbundle");
    auto shown = specifier(encodeSequenceSpecifier("Cut", "Day", "My Show #1"), h.files);
    ASSERT_TRUE(shown);
    // The absolute path brings its own leading slash, hence three slashes after the colon. A space
    // becomes %20 and # becomes %23, while the slashes between folders stay. A bundle is a
    // directory, so the URL ends in a slash.
    EXPECT_EQ(shown->at("library_url"), "file://" + h.movies.string() + "/Shows/My%20Show%20%231.fcpbundle/");
    EXPECT_EQ(shown->at("library"), "My Show #1");
}

TEST(LibraryFile, SearchRules) {
    struct Case {
        const char* what;
        std::vector<const char*> bundles;  // relative to Movies
        std::optional<const char*> found;
    };
    // Depth counts from Movies, so a/b/Lib.fcpbundle is at level three and still found. Two deeper
    // matches are ambiguous and give nothing, but a match directly in Movies settles the question.
    const Case cases[] = {
        {"in Movies itself", {"Lib.fcpbundle"}, "Lib.fcpbundle"},
        {"two levels down", {"a/Lib.fcpbundle"}, "a/Lib.fcpbundle"},
        {"three levels down", {"a/b/Lib.fcpbundle"}, "a/b/Lib.fcpbundle"},
        {"four levels down is too deep", {"a/b/c/Lib.fcpbundle"}, std::nullopt},
        {"inside backups", {"Final Cut Backups/Lib.fcpbundle"}, std::nullopt},
        {"inside a numbered backups folder", {"Final Cut Backups 2/x/Lib.fcpbundle"}, std::nullopt},
        {"inside a hidden folder", {".cache/Lib.fcpbundle"}, std::nullopt},
        {"inside another library", {"Other.fcpbundle/Lib.fcpbundle"}, std::nullopt},
        {"two of the same name", {"a/Lib.fcpbundle", "b/c/Lib.fcpbundle"}, std::nullopt},
        {"the one in Movies wins over deeper ones", {"Lib.fcpbundle", "a/Lib.fcpbundle"}, "Lib.fcpbundle"},
        {"a backup copy does not count as a second", {"a/Lib.fcpbundle", "Final Cut Backups/Lib.fcpbundle"}, "a/Lib.fcpbundle"},
        {"the name must match whole", {"a/Lib 2.fcpbundle", "a/Lib.fcpbundle.zip"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new home for each case keeps the bundles of one case from counting as duplicates in
        // the next.
        Home h;
        for (auto b : c.bundles) h.bundle(b);
        auto found = fw::host::libraryFile("Lib", h.files);
        if (c.found) EXPECT_EQ(found, h.movies / *c.found) << c.what;
        else EXPECT_EQ(found, std::nullopt) << c.what;
    }
}

TEST(LibraryFile, ProductFolderAndUnsafeNames) {
    Home h;
    h.bundle("Lib.fcpbundle");
    // This call has to come before the folder check, because the lookup itself creates
    // Movies/Framewick.
    EXPECT_TRUE(fw::host::libraryFile("Lib", h.files));
    EXPECT_TRUE(fs::is_directory(h.movies / "Framewick")) << "the product folder is made on the way";

    // A real bundle outside Movies: joined to Movies without a check, "../Elsewhere" would reach
    // it.
    fs::create_directories(h.home / "Elsewhere.fcpbundle");
    // The explicit length 5 keeps the embedded NUL and the x. Without it the string would end at
    // "Lib", which is an existing bundle and would be found.
    for (std::string name : {std::string("../Elsewhere"), std::string("a/../../Elsewhere"), std::string("Lib\0x", 5)})
        EXPECT_EQ(fw::host::libraryFile(name, h.files), std::nullopt) << name;

    Home blocked;
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // search. The bundle added next would otherwise be found.
    std::ofstream(blocked.home / "Movies" / "Framewick") << "a file where the product folder should be";
    blocked.bundle("Lib.fcpbundle");
    EXPECT_EQ(fw::host::libraryFile("Lib", blocked.files), std::nullopt) << "no product folder, no search";
}

TEST(LibraryFile, LinkLoopsEnd) {
    Home h;
    fs::create_directories(h.movies / "a" / "b");
    // Two links lead back up the tree, to Movies and to a, so a search that followed them could
    // revisit the same folders.
    fs::create_directory_symlink(h.movies, h.movies / "a" / "up");
    fs::create_directory_symlink(h.movies / "a", h.movies / "a" / "b" / "loop");
    fs::create_directories(h.temp / "outside" / "Lib.fcpbundle");
    fs::create_directory_symlink(h.temp / "outside", h.movies / "linked");
    EXPECT_EQ(fw::host::libraryFile("Lib", h.files), std::nullopt) << "links are not followed into";
    // A real bundle at level three must still be found, and alone: following "linked" would turn
    // up a second one and make the name ambiguous.
    h.bundle("a/b/Lib.fcpbundle");
    EXPECT_EQ(fw::host::libraryFile("Lib", h.files), h.movies / "a/b/Lib.fcpbundle");
}

TEST(FileUrl, PercentEncodesThePath) {
    // The accented letter is encoded byte by byte from its UTF-8 form, and a literal % becomes %25
    // so that it can't be read as an escape.
    EXPECT_EQ(fw::host::fileUrl("/a b/Caf\u00e9?#%.fcpbundle", true), "file:///a%20b/Caf%C3%A9%3F%23%25.fcpbundle/");
    EXPECT_EQ(fw::host::fileUrl("/x/y.txt", false), "file:///x/y.txt");
    // A path that already ends in a slash does not get a second one.
    EXPECT_EQ(fw::host::fileUrl("/x/", true), "file:///x/");
}
