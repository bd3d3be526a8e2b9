// Checking documents against a DTD file with the real libxml2: the three
// outcomes, the DTD standing in for whatever the document declares, hostile
// documents (entity bombs, entities naming local files, converters), and
// calls from several threads at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "bridge/Fail.h"
#include "fakes/Fakes.h"
#include "interchange/XmlValidation.h"
#include "platform/SystemError.h"

using fw::platform::SystemError;
using fw::test::TempDir;

namespace {

// The DTD file read through the real bounded reader.
std::optional<std::string> validateAgainstDtd(std::string_view xml, const std::filesystem::path& dtd) {
    // Built on the first call and shared by the later ones, also across threads: C++ guarantees
    // that a static local is initialised once even when several threads arrive together.
    static const fw::platform::LinuxFiles files;
    return fw::interchange::validateAgainstDtd(xml, files, dtd);
}

const std::filesystem::path kDtd = std::filesystem::path(FRAMEWICK_TEST_DATA) / "fcpxml-small.dtd";

// `head` lands between the XML declaration and the root element, the place where XML allows a
// DOCTYPE, and `spine` becomes the content of the spine element. The asset declared here has the
// id a1, which a clip's `ref` must name to be valid.
std::string document(const std::string& spine, const std::string& head = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + head +
           "<fcpxml version=\"1.11\">\n"
           "  <resources>\n"
           "    <format id=\"r1\" name=\"FFVideoFormat1080p25\" frameDuration=\"100/2500s\"/>\n"
           "    <asset id=\"a1\" name=\"Beach\" format=\"r1\" hasVideo=\"1\"><media-rep src=\"file:///m/beach.mov\"/></asset>\n"
           "  </resources>\n"
           "  <library location=\"file:///Users/ed/Movies/Trip.fcpbundle/\">\n"
           "    <event name=\"Day 1\">\n"
           "      <project name=\"Cut 1\"><sequence format=\"r1\" tcFormat=\"NDF\"><spine>\n" +
           spine +
           "\n      </spine></sequence></project>\n"
           "    </event>\n"
           "  </library>\n"
           "</fcpxml>\n";
}

// Valid inside document(), since its `ref` resolves to the asset a1 there. The escaped ampersand
// is one of XML's predefined entities, so an ordinary reference is part of the plain valid case.
const std::string kClip = R"(<asset-clip ref="a1" name="Beach &amp; waves" offset="0s" duration="5s"/>)";

// Gives the text of the SystemError a call throws. A sentence about an invalid but well-formed
// document is returned rather than thrown, so it is dropped here and the answer is "(no error)";
// tests of such sentences call validateAgainstDtd directly.
std::string parseFailure(const std::string& xml, const std::filesystem::path& dtd = kDtd) {
    try {
        validateAgainstDtd(xml, dtd);
    } catch (const SystemError& e) {
        return e.what();
    }
    return "(no error)";
}

// libxml2 ends its own messages with a newline, so this catches one passed on untrimmed or several
// run together.
void expectOneSentence(const std::string& s) {
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(s.find('\n'), std::string::npos) << s;
    EXPECT_NE(s.back(), ' ') << s;
}

// The stream is a temporary that is destroyed at the end of its statement, so the text is flushed
// and the file closed before the path is handed back to the caller.
std::filesystem::path write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// The empty spine is valid too, because its content model, (asset-clip | gap | title)*, accepts
// zero children.
TEST(XmlValidation, ValidDocument) {
    EXPECT_EQ(validateAgainstDtd(document(kClip), kDtd), std::nullopt);
    EXPECT_EQ(validateAgainstDtd(document(""), kDtd), std::nullopt);
}

TEST(XmlValidation, TheFirstProblemInOneSentence) {
    // Only one sentence comes back for each document. The third case keeps the valid `ref` a1 so
    // that the value of tcFormat is what is wrong with it.
    struct Case {
        std::string xml, sentence;
    } cases[] = {
        {document(kClip + "<bogus/>" + kClip),
         "Element spine content does not follow the DTD, expecting (asset-clip | gap | title)*, got (asset-clip bogus "
         "asset-clip )"},
        {document(R"(<asset-clip ref="nowhere"/>)"), "IDREF attribute ref references an unknown ID \"nowhere\""},
        {document(R"(<asset-clip ref="a1" tcFormat="PAL"/>)"),
         "Value \"PAL\" for attribute tcFormat of asset-clip is not among the enumerated set"},
        {document(R"(<asset-clip/>)"), "Element asset-clip does not carry attribute ref"},
        // The root must be the element the DTD is named for.
        {R"(<library><event name="E"/></library>)", "root and DTD name do not match 'library' and 'fcpxml'"},
    };
    for (const auto& c : cases) {
        auto sentence = validateAgainstDtd(c.xml, kDtd);
        // Stops the test when there is no sentence, because the lines below dereference the
        // optional.
        ASSERT_TRUE(sentence) << c.xml;
        EXPECT_EQ(*sentence, c.sentence);
        expectOneSentence(*sentence);
    }
}

TEST(XmlValidation, MarkupThatIsNotWellFormedThrowsTheParsersSentence) {
    // These sentences are thrown, not returned as in the test above. In the last case the parser
    // quotes four bytes from where decoding failed: 0xFF itself, then 0x3C 0x2F 0x66, which are
    // the "</f" of the closing tag.
    struct Case {
        std::string xml, sentence;
    } cases[] = {
        {"<fcpxml version=\"1.11\"><library>", "Premature end of data in tag library line 1"},
        {"<fcpxml version=\"1.11\"></library>", "Opening and ending tag mismatch: fcpxml line 1 and library"},
        {"", "Document is empty"},
        {"<fcpxml version=\"1.11\"/>trailing", "Extra content at the end of the document"},
        {"<fcpxml version=\"1.11\">\xFF</fcpxml>", "Input is not proper UTF-8, indicate encoding ! Bytes: 0xFF 0x3C 0x2F 0x66"},
    };
    for (const auto& c : cases) {
        const std::string sentence = parseFailure(c.xml);
        EXPECT_EQ(sentence, c.sentence);
        expectOneSentence(sentence);
    }
    // A default string_view has a null data pointer, unlike the empty string among the cases, and
    // must end in the same type of exception.
    EXPECT_THROW(validateAgainstDtd(std::string_view(), kDtd), SystemError);
}

// The text is UTF-8: a declared encoding, a byte order mark of another
// encoding or a start of NUL bytes never brings in a converter.
TEST(XmlValidation, TheTextIsReadAsUtf8WhateverItDeclares) {
    // The declaration says ISO-8859-1, but the accented letter is stored as its two UTF-8 bytes,
    // 0xC3 0xA9.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                               "<fcpxml version=\"1.11\"><event name=\"Caf\u00E9\"/></fcpxml>";
    EXPECT_EQ(validateAgainstDtd(latin1, kDtd), std::nullopt);
    // The lengths are passed because both literals hold NUL bytes, at which a plain C string would
    // end. The six bytes here are a UTF-16 byte order mark and "<f" in big-endian order; the
    // twelve below are three NULs and the nine characters of the element.
    EXPECT_NE(parseFailure(std::string("\xFE\xFF\0<\0f", 6)), "(no error)");
    EXPECT_NE(parseFailure(std::string("\0\0\0<fcpxml/>", 12)), "(no error)");
}

TEST(XmlValidation, TheDtdStandsInForTheDocumentsOwn) {
    TempDir dir;
    // A DTD that would let anything through, named by the DOCTYPE and
    // declared in the internal subset: neither is used.
    const auto lax = write(dir / "lax.dtd", "<!ELEMENT fcpxml ANY><!ELEMENT bogus ANY>");
    // In turn: a DTD on disk, one on the network, a well-known public identifier, declarations
    // inside the document, and a name that isn't the root's. The fourth also makes `ref` optional,
    // which would let an asset-clip without one pass if it were used.
    const std::string doctypes[] = {
        "<!DOCTYPE fcpxml SYSTEM \"" + lax.string() + "\">\n",
        "<!DOCTYPE fcpxml SYSTEM \"http://127.0.0.1:9/fcpxml.dtd\">\n",
        "<!DOCTYPE fcpxml PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n",
        "<!DOCTYPE fcpxml [<!ELEMENT fcpxml ANY><!ELEMENT bogus ANY><!ATTLIST asset-clip ref CDATA #IMPLIED>]>\n",
        "<!DOCTYPE other>\n",
    };
    // A valid document must stay valid under each DOCTYPE, and both an unknown element and a
    // missing attribute must still be reported, so neither a laxer nor a stricter set of rules can
    // slip in unnoticed.
    for (const auto& head : doctypes) {
        EXPECT_EQ(validateAgainstDtd(document(kClip, head), kDtd), std::nullopt) << head;
        auto sentence = validateAgainstDtd(document("<bogus/>", head), kDtd);
        ASSERT_TRUE(sentence) << head;
        EXPECT_EQ(*sentence, "Element spine content does not follow the DTD, expecting (asset-clip | gap | title)*, got (bogus )");
        EXPECT_EQ(validateAgainstDtd(document("<asset-clip/>", head), kDtd), "Element asset-clip does not carry attribute ref");
    }
}

// Each entity l1 to l10 holds ten references to the one before it, so &l10; stands for 10^10
// copies of "ha", about 20 billion characters, from a very short text. `use` puts the reference
// into the root element.
std::string billionLaughs(const std::string& use) {
    std::string xml = "<!DOCTYPE fcpxml [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 10; ++i) {
        xml += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) xml += "&l" + std::to_string(i - 1) + ";";
        xml += "\">";
    }
    return xml + "]>\n<fcpxml version=\"1.11\">" + use + "</fcpxml>";
}

// Entities are not expanded: a billion laughs is refused by the parser, and a
// document whose references would have the validator walk an entity's
// content millions of times is refused before it starts.
TEST(XmlValidation, EntityBombsAreRefused) {
    // The reference is tried as direct content of the root, in an attribute value and inside a
    // child element.
    for (const char* use : {"&l10;", "<event name=\"&l10;\"/>", "<event>&l10;</event>"})
        EXPECT_EQ(parseFailure(billionLaughs(use)), "Detected an entity reference loop") << use;

    // One flat entity rather than a nested one: 10,000 elements referenced 2,000 times make 20
    // million to walk, from about 72,000 characters of text. The refusal is a fw::Fail with its
    // own sentence, not a parser message in a SystemError.
    std::string gaps = "<!DOCTYPE fcpxml [<!ENTITY gaps \"";
    for (int i = 0; i < 10000; ++i) gaps += "<gap/>";
    gaps += "\">]>\n";
    std::string refs;
    for (int i = 0; i < 2000; ++i) refs += "&gaps;";
    try {
        validateAgainstDtd(document(refs, gaps), kDtd);
        ADD_FAILURE() << "no error";
    } catch (const fw::Fail& e) {
        EXPECT_STREQ(e.what(), "The XML uses entities that expand too far to be checked.");
    }

    // Entities used in moderation are checked as their content stands.
    const std::string few = "<!DOCTYPE fcpxml [<!ENTITY two \"<gap/><gap/>\"><!ENTITY bad \"<bogus/>\">]>\n";
    EXPECT_EQ(validateAgainstDtd(document("&two;&two;", few), kDtd), std::nullopt);
    // The second reference brings in an element the spine doesn't allow. The sentence shows each
    // of the two references as CDATA, so it doesn't name the element.
    EXPECT_EQ(validateAgainstDtd(document("&two;&bad;", few), kDtd),
              "Element spine content does not follow the DTD, expecting (asset-clip | gap | title)*, got (CDATA CDATA )");
}

// Nothing outside the text is loaded: a file an entity, the DOCTYPE or an
// XInclude names never shows in any answer.
TEST(XmlValidation, NothingOutsideTheTextIsRead) {
    TempDir dir;
    const std::string secret = "TOP-SECRET-9f1c2e";
    const auto secretFile = write(dir / "secret.txt", secret);
    // Declares an entity whose value is the secret, so if this DTD were loaded, the documents
    // below that use &inside; would have it to show.
    const auto secretDtd = write(dir / "secret.dtd", "<!ENTITY inside \"" + secret + "\">");
    const std::string uri = "file://" + secretFile.string();
    const std::string documents[] = {
        "<!DOCTYPE fcpxml [<!ENTITY x SYSTEM \"" + uri + "\">]>\n<fcpxml version=\"1.11\">&x;</fcpxml>",
        "<!DOCTYPE fcpxml [<!ENTITY x SYSTEM \"" + secretFile.string() + "\">]>\n<fcpxml version=\"1.11\"><event>&x;</event></fcpxml>",
        "<!DOCTYPE fcpxml [<!ENTITY x SYSTEM \"" + uri + "\">]>\n<fcpxml version=\"1.11\"><event name=\"&x;\"/></fcpxml>",
        "<!DOCTYPE fcpxml [<!ENTITY % p SYSTEM \"file://" + secretDtd.string() + "\"> %p;]>\n<fcpxml version=\"1.11\">&inside;</fcpxml>",
        "<!DOCTYPE fcpxml SYSTEM \"file://" + secretDtd.string() + "\">\n<fcpxml version=\"1.11\"><event name=\"&inside;\"/></fcpxml>",
        "<fcpxml version=\"1.11\" xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + uri +
            "\" parse=\"text\"/></fcpxml>",
    };
    // Which outcome each document gets is left open: valid, a validation sentence or a parser
    // error will do. Only the presence of the secret in the answer decides.
    for (const auto& xml : documents) {
        std::string answer;
        try {
            answer = validateAgainstDtd(xml, kDtd).value_or("(valid)");
        } catch (const SystemError& e) {
            answer = e.what();
        }
        expectOneSentence(answer);
        EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    }
}

TEST(XmlValidation, DtdThatCannotBeUsed) {
    TempDir dir;
    const auto broken = write(dir / "broken.dtd", "<!ELEMENT fcpxml (a,>");
    // A space, # and % have special meaning or are not allowed in a URI, so this path works only
    // if it is taken as a plain file name.
    const auto spaced = dir / "Final Cut Pro #2 100%.app";
    std::filesystem::create_directories(spaced);
    std::filesystem::copy_file(kDtd, spaced / "FCPXMLv1_11.dtd");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a reader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.dtd").c_str(), 0600), 0);

    EXPECT_EQ(validateAgainstDtd(document(kClip), spaced / "FCPXMLv1_11.dtd"), std::nullopt);
    EXPECT_EQ(parseFailure(document(kClip), dir / "missing.dtd"), "The DTD \u201cmissing.dtd\u201d can't be read.");
    EXPECT_EQ(parseFailure(document(kClip), dir / "fifo.dtd"), "The DTD \u201cfifo.dtd\u201d can't be read.");
    EXPECT_EQ(parseFailure(document(kClip), dir.path()), "The DTD \u201c" + dir.path().filename().string() + "\u201d can't be read.");
    // The parser's wording for a broken DTD isn't pinned down; it only has to be an error in one
    // sentence.
    const std::string sentence = parseFailure(document(kClip), broken);
    EXPECT_NE(sentence, "(no error)");
    expectOneSentence(sentence);
    // A document that isn't well-formed is reported before the DTD is read.
    EXPECT_EQ(parseFailure("<fcpxml", dir / "missing.dtd"), "Couldn't find end of Start Tag fcpxml line 1");
}

TEST(XmlValidation, TextOver80MBIsRefused) {
    std::string xml = document(kClip);
    // Pads a valid document with spaces to one byte over the limit. XML allows white space after
    // the root element, so size is the only reason left to refuse it.
    xml.resize(fw::interchange::kMaxValidatedXmlBytes + 1, ' ');
    try {
        validateAgainstDtd(xml, kDtd);
        ADD_FAILURE() << "no error";
    } catch (const fw::Fail& e) {
        EXPECT_STREQ(e.what(), "That XML is over 80 MB.");
    }
}

// Each call keeps its own messages: threads checking different documents at
// once get exactly the answers they get alone.
TEST(XmlValidation, CallsOnSeveralThreadsAtOnce) {
    std::vector<std::string> documents;
    std::vector<std::optional<std::string>> alone;
    for (int i = 0; i < 8; ++i) {
        // Odd entries each get their own element name, bogus1, bogus3 and so on, so a message that
        // strayed from one thread to another would differ from the expected answer. Even entries
        // are valid.
        documents.push_back(i % 2 ? document(kClip + "<bogus" + std::to_string(i) + "/>") : document(kClip));
        alone.push_back(validateAgainstDtd(documents.back(), kDtd));
    }
    std::vector<std::thread> threads;
    // One counter for each thread, so they need no lock. The element type matters: vector<bool>
    // packs its flags into shared words, and writing neighbours from different threads would be a
    // data race.
    std::vector<int> mismatches(documents.size(), 0);
    for (std::size_t t = 0; t < documents.size(); ++t) {
        // `t` is copied because the loop goes on changing it; the vectors are captured by
        // reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round)
                if (validateAgainstDtd(documents[t], kDtd) != alone[t]) ++mismatches[t];
            // Covers the thrown path as well, again with a tag name of the thread's own.
            if (parseFailure("<fcpxml><x" + std::to_string(t) + ">") !=
                "Premature end of data in tag x" + std::to_string(t) + " line 1")
                ++mismatches[t];
        });
    }
    // Joining comes before the counters are read, which makes the threads' writes visible here.
    for (auto& t : threads) t.join();
    for (std::size_t t = 0; t < documents.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    // Pins one of the answers taken alone to its exact text, since the comparisons above would
    // also hold if every call gave the same wrong answer.
    EXPECT_EQ(alone[1], "Element spine content does not follow the DTD, expecting (asset-clip | gap | title)*, got "
                        "(asset-clip bogus1 )");
}

}  // namespace
