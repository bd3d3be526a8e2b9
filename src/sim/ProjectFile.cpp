#include "sim/ProjectFile.h"
#include "platform/Text.h"

#include <errno.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/dict.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "bridge/Percent.h"
#include "bridge/Utf8.h"

namespace fw::sim {
namespace {

using platform::MediaTime;

// ---------------------------------------------------------------------------
// Sentences

std::string quotedText(std::string_view text) {
    // Long text is cut (on a character boundary) so the sentence stays short.
    constexpr std::size_t kShown = 40;
    std::string out = "\u201c";
    if (text.size() <= kShown) {
        out += text;
    } else {
        std::size_t cut = kShown;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        out += text.substr(0, cut);
        out += "\u2026";
    }
    return out + "\u201d";
}

std::string aboutFile(const std::string& fileName, std::string_view rest) {
    return "The project file \u201c" + fileName + "\u201d " + std::string(rest);
}

// ---------------------------------------------------------------------------
// Times

// Plain decimal digits as an unsigned 128-bit number; nothing for an empty
// text, any other character, or a value past 128 bits.
std::optional<unsigned __int128> decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned __int128 v = 0;
    constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (v > (kMax - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// ---------------------------------------------------------------------------
// Library names from their location

// "file:///Users/me/Movies/Trip.fcpbundle/" names the library "Trip". Nothing
// when the decoded name is not UTF-8 or holds a slash or NUL.
std::optional<std::string> libraryName(std::string_view location) {
    std::string_view path = location;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    std::string name = percentDecoded(path);
    if (!isUtf8(name) || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return std::nullopt;
    constexpr std::string_view ext = ".fcpbundle";
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        name.resize(name.size() - ext.size());
    return name;
}

// A stable identifier for containers the document gives none (libraries).
std::string madeUpUid(std::string_view seed) {
    std::uint64_t a = 1469598103934665603ull, b = 1099511628211ull * 31;
    for (unsigned char c : seed) {
        a = (a ^ c) * 1099511628211ull;
        b = (b ^ c) * 14029467366897019727ull;
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        std::uint64_t w = i < 16 ? a : b;
        out += hex[(w >> (4 * (15 - i % 16))) & 15];
        if (i == 7 || i == 11 || i == 15 || i == 19) out += '-';
    }
    return out;
}

// ---------------------------------------------------------------------------
// Markup left waiting in the parser's buffer

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// What a start tag that libxml2 found too long holds: which of its parts runs
// past the limit.
std::string tooLongStartTag(std::string_view tag) {
    const std::string name = "has a name longer than " + withCommas(kMaxNameChars) + " characters.";
    std::size_t i = 1, n = tag.size();
    auto nameRun = [&] {
        std::size_t from = i;
        while (i < n && !isSpace(tag[i]) && tag[i] != '/' && tag[i] != '>' && tag[i] != '=') ++i;
        return i - from;
    };
    if (nameRun() > kMaxNameChars || i == n) return name;
    for (;;) {
        while (i < n && isSpace(tag[i])) ++i;
        if (i == n || tag[i] == '/' || tag[i] == '>') break;
        if (nameRun() > kMaxNameChars || i == n) return name;
        while (i < n && isSpace(tag[i])) ++i;
        if (i == n || tag[i] != '=') break;
        ++i;
        while (i < n && isSpace(tag[i])) ++i;
        if (i == n || (tag[i] != '"' && tag[i] != '\'')) break;
        auto close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos)
            return n - i > kMaxMarkupBytes ? "has an attribute value longer than 10 MB." : "has an element tag longer than 10 MB.";
        i = close + 1;
    }
    return "has an element tag longer than 10 MB.";
}

}  // namespace

// ---------------------------------------------------------------------------
// Times

std::optional<MediaTime> parseFcpxmlTime(std::string_view text) {
    if (text.size() < 2 || text.back() != 's') return std::nullopt;
    text.remove_suffix(1);
    std::string_view num = text, den;
    const auto slash = text.find('/');
    if (slash != std::string_view::npos) {
        num = text.substr(0, slash);
        den = text.substr(slash + 1);
    }
    auto n = decimal(num);
    if (!n) return std::nullopt;
    unsigned __int128 d = 1;
    if (slash != std::string_view::npos) {
        auto parsed = decimal(den);
        if (!parsed || *parsed == 0 || *parsed > static_cast<unsigned __int128>(MediaTime::kMaxTimescale))
            return std::nullopt;
        d = *parsed;
    }
    // n/d <= kMaxTimeSeconds; d < 2^31, so the product fits and n fits 64 bits.
    if (*n > d * static_cast<unsigned __int128>(kMaxTimeSeconds)) return std::nullopt;
    return MediaTime::make(static_cast<std::int64_t>(*n), static_cast<std::int32_t>(d));
}

// ---------------------------------------------------------------------------
// The streaming reader

namespace {

// libxml2 guesses an encoding from the first four bytes: UCS-4 or UTF-16
// without a byte order mark, or EBCDIC, would each bring in a converter of
// their own. FCPXML is UTF-8 (or UTF-16 with a mark): such a start is refused
// before libxml2 sees it.
bool convertedStart(std::string_view head) {
    if (head.rfind("\xFE\xFF", 0) == 0 || head.rfind("\xFF\xFE", 0) == 0) return false;
    return head.substr(0, 4).find('\0') != std::string_view::npos || head.rfind("\x4C\x6F\xA7\x94", 0) == 0;
}

}  // namespace

struct ProjectParser::State {
    std::string fileName;
    xmlParserCtxtPtr ctxt = nullptr;
    std::optional<std::string> failure;  // the first fault, as its sentence
    bool spent = false;

    // Where the reader stands in the document.
    int depth = 0;
    std::uint64_t elements = 0;
    int namespaces = 0;
    int resourcesDepth = 0;  // the root's <resources> while open
    struct Open {
        int depth;
        ContainerModel model;
    };
    std::vector<Open> events, libraries;  // enclosing the current element
    int projectDepth = 0;                 // the open <project>, or 0
    bool projectHasSequence = false;
    ProjectModel project;
    std::string projectFormat;

    // What is kept.
    HostModel model;
    std::vector<std::string> formatOf;  // per project: its sequence's format id
    std::unordered_map<std::string, MediaTime> formats;

    // A start tag libxml2 is still waiting to see the end of.
    struct PendingTag {
        std::uint64_t elementsBefore;
        std::size_t scanned = 0;
        char quote = 0;
        int attributes = 0;
    };
    std::optional<PendingTag> pending;

    ~State() {
        if (!ctxt) return;
        // libxml2 makes a stand-in document for entity declarations met in
        // SAX mode, and leaves it to the caller.
        if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
        xmlFreeParserCtxt(ctxt);
    }

    // Records the first fault. The parser is stopped once the callback that
    // found it returns (stopping frees the buffer its arguments point into),
    // or, for libxml2's own errors, stops by itself.
    void fail(std::string sentence) {
        if (!failure) failure = std::move(sentence);
    }
    void failFile(std::string_view rest) { fail(aboutFile(fileName, rest)); }

    void start();
    // Checks the first bytes (`head`), starts the parser and feeds them.
    void begin() {
        if (convertedStart(head)) return failFile("isn't well-formed XML.");
        start();
        if (!head.empty()) feedPiece(head.data(), static_cast<int>(head.size()), false);
    }
    std::string head;
    void feedPiece(const char* bytes, int size, bool last);
    void guardPendingTag();
    void checkNames();
    std::string sentenceFor(const xmlError& e) const;
    std::string tooLongPending() const;

    // Elements
    void startElement(std::string_view name, int nbNamespaces, int nbAttributes, const xmlChar** attributes);
    void endElement();
    void startProject(const xmlChar** attributes, int n);
    void sequence(const xmlChar** attributes, int n);
    void format(const xmlChar** attributes, int n);
    std::optional<ContainerModel> event(const xmlChar** attributes, int n);
    std::optional<ContainerModel> library(const xmlChar** attributes, int n);
    std::optional<MediaTime> keptTime(const std::optional<std::string>& text, bool frameDuration);
    bool fits(const std::string& text, std::size_t limit, std::string_view what);
};

namespace {

using State = ProjectParser::State;

// An attribute without a prefix, as the document means it. With entity
// substitution off, libxml2 hands a '&' in a value over as "&#38;" (and
// nothing else starting with '&', since the document declares no entities).
std::optional<std::string> attribute(const xmlChar** attributes, int n, std::string_view name) {
    for (int i = 0; i < n; ++i) {
        const xmlChar* const* a = attributes + 5 * i;
        if (a[1] != nullptr) continue;
        if (std::string_view(reinterpret_cast<const char*>(a[0])) != name) continue;
        std::string_view raw(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
        std::string value;
        value.reserve(raw.size());
        for (std::size_t k = 0; k < raw.size(); ++k) {
            value += raw[k];
            if (raw[k] == '&' && raw.substr(k, 5) == "&#38;") k += 4;
        }
        return value;
    }
    return std::nullopt;
}

std::string_view text(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

// Every callback keeps exceptions out of libxml2's C frames, and stops the
// parser when it found a fault.
template <typename F>
void guarded(void* user, F&& f) {
    auto* s = static_cast<State*>(user);
    if (s->failure) return;
    try {
        f(*s);
    } catch (...) {
        s->failFile("can't be read.");
    }
    if (s->failure) xmlStopParser(s->ctxt);
}

void onStartElement(void* user, const xmlChar* localname, const xmlChar*, const xmlChar*, int nbNamespaces,
                    const xmlChar**, int nbAttributes, int, const xmlChar** attributes) {
    guarded(user, [&](State& s) { s.startElement(text(localname), nbNamespaces, nbAttributes, attributes); });
}

void onEndElement(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    guarded(user, [&](State& s) { s.endElement(); });
}

// FCPXML never declares entities, elements or attributes of its own; a
// document that does is refused before anything it declares is used.
void onEntityDecl(void* user, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    guarded(user, [](State& s) { s.failFile("declares entities, which Framewick doesn't read."); });
}
void onUnparsedEntityDecl(void* user, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    guarded(user, [](State& s) { s.failFile("declares entities, which Framewick doesn't read."); });
}
void onOtherDecl(State& s) { s.failFile("declares elements or attributes of its own, which Framewick doesn't read."); }
void onElementDecl(void* user, const xmlChar*, int, xmlElementContentPtr) { guarded(user, onOtherDecl); }
void onAttributeDecl(void* user, const xmlChar*, const xmlChar*, int, int, const xmlChar*, xmlEnumerationPtr tree) {
    if (tree) xmlFreeEnumeration(tree);  // the handler owns it
    guarded(user, onOtherDecl);
}
void onNotationDecl(void* user, const xmlChar*, const xmlChar*, const xmlChar*) { guarded(user, onOtherDecl); }

// Errors come here, never to standard error; the first fatal one is kept.
void onError(void* user, xmlErrorPtr e) {
    auto* s = static_cast<State*>(user);
    if (!e || e->level != XML_ERR_FATAL || s->failure) return;
    try {
        s->fail(s->sentenceFor(*e));
    } catch (...) {
        // Out of memory: libxml2 stops on its fatal error all the same, and
        // the reader then says the file isn't well-formed.
    }
}

xmlSAXHandler handler() {
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof h);
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = onStartElement;
    h.endElementNs = onEndElement;
    h.entityDecl = onEntityDecl;
    h.unparsedEntityDecl = onUnparsedEntityDecl;
    h.elementDecl = onElementDecl;
    h.attributeDecl = onAttributeDecl;
    h.notationDecl = onNotationDecl;
    h.serror = onError;
    // No characters handler: text is dropped as it is read, however long.
    return h;
}

}  // namespace

void State::start() {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    xmlSAXHandler sax = handler();
    ctxt = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
    if (!ctxt) throw LoadError(aboutFile(fileName, "can't be read."));
    // No network, no external DTD or entities, no substitution, no "huge"
    // documents; errors only through our handler. FCPXML is UTF-8: an
    // encoding declaration is not followed (a byte order mark still is, for
    // UTF-16), so no other converter ever runs.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
    ctxt->replaceEntities = 0;
}

void State::feedPiece(const char* bytes, int size, bool last) {
    if (!failure) guardPendingTag();
    if (failure) return;
    // Errors libxml2 raises without the parser at hand (input and encoding
    // layers) go to the thread's handler: ours while we parse, never printed.
    const xmlStructuredErrorFunc previous = xmlStructuredError;
    void* const previousContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(this, onError);
    int rc = xmlParseChunk(ctxt, bytes, size, last ? 1 : 0);
    xmlSetStructuredErrorFunc(previousContext, previous);
    checkNames();
    if (!failure && rc != 0) failFile("isn't well-formed XML.");
}

// libxml2 keeps every name it meets in a dictionary, which slows down more
// than in proportion as it fills (millions of different names would take
// minutes). FCPXML uses a few hundred.
void State::checkNames() {
    if (!failure && ctxt->dict && static_cast<std::size_t>(xmlDictSize(ctxt->dict)) > kMaxNames)
        failFile("uses more than " + withCommas(kMaxNames) + " different names.");
}

// libxml2 parses a start tag only once it has all of it, and checks its
// attributes for duplicates pair by pair: a tag with a million attributes
// would take minutes. While a start tag waits for its end, count the
// attributes seen so far and stop at the limit the element would meet anyway.
void State::guardPendingTag() {
    xmlParserInputPtr in = ctxt->input;
    if (!in || !in->cur || ctxt->instate != XML_PARSER_START_TAG || in->end - in->cur < 2 || in->cur[0] != '<') {
        pending.reset();
        return;
    }
    std::string_view tag(reinterpret_cast<const char*>(in->cur), static_cast<std::size_t>(in->end - in->cur));
    if (!pending || pending->elementsBefore != elements || pending->scanned > tag.size()) pending = PendingTag{elements};
    PendingTag& p = *pending;
    for (std::size_t i = p.scanned; i < tag.size(); ++i) {
        char c = tag[i];
        if (p.quote) {
            if (c == p.quote) p.quote = 0;
        } else if (c == '"' || c == '\'') {
            p.quote = c;
        } else if (c == '=') {
            ++p.attributes;
        }
    }
    p.scanned = tag.size();
    if (p.attributes > kMaxAttributes)
        failFile("has an element with more than " + withCommas(kMaxAttributes) + " attributes.");
}

std::string State::tooLongPending() const {
    const xmlParserInputPtr in = ctxt->input;
    std::string_view head;
    if (in && in->cur && in->end > in->cur)
        head = std::string_view(reinterpret_cast<const char*>(in->cur), static_cast<std::size_t>(in->end - in->cur));
    if (ctxt->instate == XML_PARSER_CDATA_SECTION || startsWith(head, "<![CDATA["))
        return "has a CDATA section longer than 10 MB.";
    if (startsWith(head, "<!--")) return "has a comment longer than 10 MB.";
    if (startsWith(head, "<?")) return "has a processing instruction longer than 10 MB.";
    if (startsWith(head, "<!") || ctxt->instate == XML_PARSER_DTD)
        return "has a document type declaration longer than 10 MB.";
    if (startsWith(head, "</")) return "has an end tag longer than 10 MB.";
    if (startsWith(head, "<")) return tooLongStartTag(head);
    return "has a piece of markup longer than 10 MB.";
}

namespace {

// "PI <target> too big found": a target is a name, so it holds no space.
bool piTooBig(std::string_view message) {
    if (message.rfind("PI ", 0) != 0) return false;
    auto space = message.find(' ', 3);
    return space != std::string_view::npos && message.substr(space + 1).rfind("too big found", 0) == 0;
}

}  // namespace

std::string State::sentenceFor(const xmlError& e) const {
    std::string_view message = e.message ? std::string_view(e.message) : std::string_view();
    if (message.rfind("internal error: ", 0) == 0) message.remove_prefix(16);
    // libxml2's messages may quote the document, so they are matched from
    // their start, never searched: a comment reading "too big" is no limit.
    auto says = [&](std::string_view what) { return message.rfind(what, 0) == 0; };
    std::string rest = "isn't well-formed XML.";
    switch (e.code) {
        case XML_ERR_INTERNAL_ERROR:
            if (says("Huge input lookup")) rest = tooLongPending();
            else if (says("Excessive depth")) rest = "nests elements more than " + withCommas(kMaxDepth) + " levels deep.";
            break;
        case XML_ERR_NAME_TOO_LONG:
            rest = "has a name longer than " + withCommas(kMaxNameChars) + " characters.";
            break;
        case XML_ERR_ATTRIBUTE_NOT_FINISHED:
            if (says("AttValue length too long")) rest = "has an attribute value longer than 10 MB.";
            break;
        case XML_ERR_COMMENT_NOT_FINISHED:
            if (says("Comment too big")) rest = "has a comment longer than 10 MB.";
            break;
        case XML_ERR_PI_NOT_FINISHED:
            if (piTooBig(message)) rest = "has a processing instruction longer than 10 MB.";
            break;
        case XML_ERR_CDATA_NOT_FINISHED:
            if (says("CData section too big")) rest = "has a CDATA section longer than 10 MB.";
            break;
        case XML_ERR_NO_MEMORY:
            rest = "can't be read.";
            break;
        default:
            break;
    }
    return aboutFile(fileName, rest);
}

// ---------------------------------------------------------------------------
// Elements

void State::startElement(std::string_view name, int nbNamespaces, int nbAttributes, const xmlChar** attributes) {
    ++depth;
    ++elements;
    if (depth > kMaxDepth) return failFile("nests elements more than " + withCommas(kMaxDepth) + " levels deep.");
    if (nbAttributes + nbNamespaces > kMaxAttributes)
        return failFile("has an element with more than " + withCommas(kMaxAttributes) + " attributes.");
    namespaces += nbNamespaces;
    if (namespaces > kMaxNamespaces)
        return failFile("declares more than " + withCommas(kMaxNamespaces) + " XML namespaces.");
    checkNames();  // here too, so the element that goes over the limit is the one refused
    if (failure) return;

    if (depth == 1) {
        if (name != "fcpxml") failFile("isn't an FCPXML document.");
        return;
    }
    if (resourcesDepth) {
        if (depth == resourcesDepth + 1 && name == "format") format(attributes, nbAttributes);
        return;
    }
    if (projectDepth) {
        if (depth == projectDepth + 1 && !projectHasSequence && name == "sequence") sequence(attributes, nbAttributes);
        return;
    }
    if (depth == 2 && name == "resources") {
        resourcesDepth = depth;
    } else if (name == "project") {
        startProject(attributes, nbAttributes);
    } else if (name == "event") {
        if (auto e = event(attributes, nbAttributes)) events.push_back({depth, std::move(*e)});
    } else if (name == "library") {
        if (auto l = library(attributes, nbAttributes)) libraries.push_back({depth, std::move(*l)});
    }
}

void State::endElement() {
    if (projectDepth == depth) {
        projectDepth = 0;
        if (!projectHasSequence)
            return fail("The project " + quotedText(project.name) + " in \u201c" + fileName + "\u201d has no sequence.");
        model.projects.push_back(std::move(project));
        formatOf.push_back(std::move(projectFormat));
    }
    if (resourcesDepth == depth) resourcesDepth = 0;
    if (!events.empty() && events.back().depth == depth) events.pop_back();
    if (!libraries.empty() && libraries.back().depth == depth) libraries.pop_back();
    --depth;
}

bool State::fits(const std::string& text, std::size_t limit, std::string_view what) {
    if (text.size() <= limit) return true;
    failFile("has " + std::string(what) + " longer than " + withCommas(limit) + " bytes.");
    return false;
}

void State::startProject(const xmlChar** attributes, int n) {
    if (model.projects.size() >= kMaxProjects)
        return failFile("holds more than " + withCommas(kMaxProjects) + " projects.");
    project = ProjectModel{};
    projectFormat.clear();
    project.name = attribute(attributes, n, "name").value_or("");
    project.uid = attribute(attributes, n, "uid").value_or("");
    if (!fits(project.name, kMaxNameBytes, "a project name") || !fits(project.uid, kMaxNameBytes, "a project uid"))
        return;
    if (!events.empty()) project.event = events.back().model;
    if (!libraries.empty()) project.library = libraries.back().model;
    projectDepth = depth;
    projectHasSequence = false;
}

void State::sequence(const xmlChar** attributes, int n) {
    projectHasSequence = true;
    auto start = keptTime(attribute(attributes, n, "tcStart"), false);
    auto duration = keptTime(attribute(attributes, n, "duration"), false);
    if (!start || !duration) return;
    project.start = *start;
    project.duration = *duration;
    project.timecodeFormat = attribute(attributes, n, "tcFormat").value_or("") == "DF" ? 1 : 0;
    // A reference longer than any kept format id resolves to none.
    if (auto f = attribute(attributes, n, "format"); f && f->size() <= kMaxNameBytes) projectFormat = std::move(*f);
}

void State::format(const xmlChar** attributes, int n) {
    auto id = attribute(attributes, n, "id");
    auto frame = attribute(attributes, n, "frameDuration");
    if (!id || !frame || id->size() > kMaxNameBytes || formats.count(*id)) return;
    auto t = keptTime(frame, true);
    if (!t) return;
    if (formats.size() >= kMaxFormats) return failFile("has more than " + withCommas(kMaxFormats) + " formats.");
    formats.emplace(std::move(*id), *t);
}

// Every time the reader keeps passes here: tcStart, duration (absent: zero)
// and frameDuration, which must also lie between 1/1000 s and 10 s.
std::optional<MediaTime> State::keptTime(const std::optional<std::string>& text, bool frameDuration) {
    if (!text) return MediaTime::zero();
    auto t = parseFcpxmlTime(*text);
    if (t && frameDuration) {
        auto v = static_cast<__int128>(t->value), scale = static_cast<__int128>(t->timescale);
        if (v * kMinFrameDurationDivisor < scale || v > scale * kMaxFrameDurationSeconds) t.reset();
    }
    if (!t) failFile("has a time Framewick can't use: " + quotedText(*text) + ".");
    return t;
}

std::optional<ContainerModel> State::event(const xmlChar** attributes, int n) {
    ContainerModel e;
    e.name = attribute(attributes, n, "name").value_or("");
    e.uid = attribute(attributes, n, "uid").value_or("");
    if (!fits(e.name, kMaxNameBytes, "an event name") || !fits(e.uid, kMaxNameBytes, "an event uid"))
        return std::nullopt;
    if (e.uid.empty()) e.uid = madeUpUid("event:" + e.name);
    return e;
}

std::optional<ContainerModel> State::library(const xmlChar** attributes, int n) {
    auto location = attribute(attributes, n, "location").value_or("");
    if (!fits(location, kMaxLocationBytes, "a library location")) return std::nullopt;
    auto name = libraryName(location);
    if (!name) {
        failFile("has a library location Framewick can't use: " + quotedText(location) + ".");
        return std::nullopt;
    }
    ContainerModel l;
    l.name = std::move(*name);
    if (location.rfind("file://", 0) == 0) l.url = location;
    l.uid = madeUpUid("library:" + location);
    return l;
}

// ---------------------------------------------------------------------------

ProjectParser::ProjectParser(std::string fileName) : state_(std::make_unique<State>()) {
    state_->fileName = std::move(fileName);
}

ProjectParser::~ProjectParser() = default;

void ProjectParser::feed(std::string_view bytes) {
    State& s = *state_;
    if (s.spent) throw LoadError(s.failure.value_or(aboutFile(s.fileName, "can't be read.")));
    if (!s.ctxt) {
        // The first four bytes are looked at before anything is parsed, and
        // go to libxml2 as a piece of their own however the input is cut.
        std::size_t take = std::min(bytes.size(), 4 - s.head.size());
        s.head.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (s.head.size() < 4) return;
        s.begin();
    }
    while (!bytes.empty() && !s.failure) {
        auto piece = bytes.substr(0, kPieceBytes);
        bytes.remove_prefix(piece.size());
        s.feedPiece(piece.data(), static_cast<int>(piece.size()), false);
    }
    if (s.failure) {
        s.spent = true;
        throw LoadError(*s.failure);
    }
}

HostModel ProjectParser::finish() {
    State& s = *state_;
    if (s.spent) throw LoadError(s.failure.value_or(aboutFile(s.fileName, "can't be read.")));
    s.spent = true;
    if (!s.ctxt) s.begin();
    if (!s.failure) s.feedPiece(nullptr, 0, true);
    if (!s.failure && (!s.ctxt->wellFormed || s.elements == 0)) s.failFile("isn't well-formed XML.");
    if (s.failure) throw LoadError(*s.failure);
    // Formats may follow the projects that use them (only in odd documents).
    for (std::size_t i = 0; i < s.model.projects.size(); ++i)
        if (auto it = s.formats.find(s.formatOf[i]); it != s.formats.end())
            s.model.projects[i].frameDuration = it->second;
    if (s.model.projects.empty()) throw LoadError(aboutFile(s.fileName, "holds no project."));
    return std::move(s.model);
}

HostModel readProjectText(std::string_view text, std::string_view fileName) {
    std::string name(fileName);
    if (text.size() > kMaxProjectFileBytes) throw LoadError(aboutFile(name, "is over 80 MB."));
    ProjectParser parser(std::move(name));
    parser.feed(text);
    return parser.finish();
}

HostModel readProjectFile(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const std::string notAFile = aboutFile(name, "isn't an ordinary file.");
    // Without blocking: opening a FIFO must not wait for a writer.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw LoadError(notAFile);
        throw LoadError(aboutFile(name, "can't be read."));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) throw LoadError(aboutFile(name, "can't be read."));
    if (!S_ISREG(st.st_mode)) throw LoadError(notAFile);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxProjectFileBytes) throw LoadError(aboutFile(name, "is over 80 MB."));

    ProjectParser parser(name);
    std::unique_ptr<char[]> buffer(new char[ProjectParser::kPieceBytes]);
    std::uint64_t total = 0;
    for (;;) {
        // Never more than the limit and one byte: a file that grows while it
        // is read is refused, not read on.
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(ProjectParser::kPieceBytes, kMaxProjectFileBytes + 1 - total));
        ssize_t n = ::read(fd, buffer.get(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw LoadError(aboutFile(name, "can't be read."));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > kMaxProjectFileBytes) throw LoadError(aboutFile(name, "is over 80 MB."));
        parser.feed(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    }
    return parser.finish();
}

}  // namespace fw::sim
