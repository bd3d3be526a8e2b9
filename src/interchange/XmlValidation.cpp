#include "interchange/XmlValidation.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "bridge/Fail.h"
#include "bridge/Utf8.h"
#include "platform/SystemError.h"
#include "platform/Text.h"

namespace fw::interchange {
namespace {

using platform::SystemError;

// How many nodes the validator may meet through entity references beyond the
// document's own (or as many as the document has, when that is more).
constexpr std::uint64_t kMaxEntityNodes = 1'000'000;

// libxml2's message as one plain line: line breaks become spaces, and the
// trailing newline and spaces go.
std::string oneLine(std::string_view message) {
    std::string line(message);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return repairUtf8(line);
}

// What libxml2 reported during one step of one call. Every context the step
// uses points here, so calls on other threads never mix their messages.
struct Messages {
    std::optional<std::string> fatal;  // the first fatal error
    std::optional<std::string> error;  // the first error, fatal or not
    std::optional<std::string> any;    // the first report, warnings included

    // Called from libxml2's C callbacks: never throws.
    void add(int level, const char* message) noexcept {
        try {
            std::string line = oneLine(message ? message : "");
            if (line.empty()) return;
            if (!any) any = line;
            if (level >= XML_ERR_ERROR && !error) error = line;
            if (level >= XML_ERR_FATAL && !fatal) fatal = line;
        } catch (...) {
            // Out of memory: the step fails all the same, with a plainer sentence.
        }
    }
    std::string first(const std::string& otherwise) const { return fatal ? *fatal : error ? *error : any ? *any : otherwise; }
};

struct FreeParser {
    void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};
struct FreeDoc {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
struct FreeDtd {
    void operator()(xmlDtdPtr d) const { xmlFreeDtd(d); }
};
struct FreeValidator {
    void operator()(xmlValidCtxtPtr v) const { xmlFreeValidCtxt(v); }
};
using Doc = std::unique_ptr<xmlDoc, FreeDoc>;
using Dtd = std::unique_ptr<xmlDtd, FreeDtd>;

// The DTD is read as its own text and nothing else: libxml2 reads a DTD with
// its external parameter entities loaded, and whatever one names (a local
// file, a web address, a FIFO that never answers) would be fetched, waited
// for, and could show in the answer. While a check runs on a thread, every
// outside entity libxml2 asks for there is refused, whatever the parse
// options say; other threads keep the loader they had.
thread_local bool refusingOutsideEntities = false;
xmlExternalEntityLoader otherLoader = nullptr;

xmlParserInputPtr refuseOutsideEntities(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    if (refusingOutsideEntities) return nullptr;
    return otherLoader ? otherLoader(url, id, ctxt) : nullptr;
}

class OutsideEntitiesRefused {
public:
    OutsideEntitiesRefused() : was_(refusingOutsideEntities) { refusingOutsideEntities = true; }
    ~OutsideEntitiesRefused() { refusingOutsideEntities = was_; }
    OutsideEntitiesRefused(const OutsideEntitiesRefused&) = delete;
    OutsideEntitiesRefused& operator=(const OutsideEntitiesRefused&) = delete;

private:
    bool was_;
};

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        otherLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(refuseOutsideEntities);
    });
}

// ---------------------------------------------------------------------------
// The document

// The parser context's own structured handler: libxml2 hands it the context
// (or, inside an entity, a context made for it that carries the same
// private pointer).
void onParserMessage(void* context, xmlErrorPtr e) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (!ctxt || !ctxt->_private || !e) return;
    static_cast<Messages*>(ctxt->_private)->add(e->level, e->message);
}

// The parser pulls the text in pieces, as from a file: libxml2 copies a
// document it is given whole, which costs time and as much memory again.
struct Reader {
    std::string_view rest;
    static int read(void* self, char* buffer, int size) {
        auto* r = static_cast<Reader*>(self);
        const auto n = std::min(r->rest.size(), static_cast<std::size_t>(std::max(size, 0)));
        if (n == 0) return 0;
        std::memcpy(buffer, r->rest.data(), n);
        r->rest.remove_prefix(n);
        return static_cast<int>(n);
    }
    static int close(void*) { return 0; }
};

Doc parseDocument(std::string_view xml) {
    Messages messages;
    std::unique_ptr<xmlParserCtxt, FreeParser> ctxt(xmlNewParserCtxt());
    if (!ctxt || !ctxt->sax) throw SystemError("The XML couldn't be read.");
    ctxt->_private = &messages;
    ctxt->sax->serror = onParserMessage;
    // UTF-8 whatever the document declares or its first bytes suggest (it is
    // text already), no network, no external DTD or entity loaded, no
    // substitution of entities, and the parser's limits on depth, names and
    // text kept (no XML_PARSE_HUGE).
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC |
                        XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
    Reader reader{xml};
    Doc doc(xmlCtxtReadIO(ctxt.get(), Reader::read, Reader::close, &reader, nullptr, "UTF-8", options));
    if (!doc || !ctxt->wellFormed) throw SystemError(messages.first("The XML isn't well-formed."));
    return doc;
}

// Entities are not expanded, but the validator walks an entity's content
// again for every reference to it: a few hundred kilobytes of references to
// one large entity would keep it busy for hours, in little memory. This
// counts the nodes it would meet, each entity's content once per reference.
class NodesMet {
public:
    explicit NodesMet(std::uint64_t cap) : cap_(cap) {}

    // The nodes in the list from `first` down, through entity references
    // when `throughEntities`; anything past the cap counts as cap + 1.
    std::uint64_t count(const xmlNode* first, bool throughEntities) {
        std::uint64_t n = 0;
        for (const xmlNode* c = first; c && n <= cap_; c = c->next) {
            ++n;
            if (c->type == XML_ELEMENT_NODE)
                n += count(c->children, throughEntities);
            else if (c->type == XML_ENTITY_REF_NODE && throughEntities)
                n += entity(reinterpret_cast<const xmlEntity*>(c->children));
        }
        return std::min(n, cap_ + 1);
    }

private:
    std::uint64_t entity(const xmlEntity* e) {
        if (!e || e->type != XML_ENTITY_DECL) return 0;
        // Counted once; while it is being counted, a reference back to it
        // (which the parser refuses anyway) counts as too many.
        auto [at, fresh] = sizes_.try_emplace(e, cap_ + 1);
        std::uint64_t* size = &at->second;  // stays valid while the map grows
        if (fresh) *size = count(e->children, true);
        return *size;
    }

    std::uint64_t cap_;
    std::unordered_map<const xmlEntity*, std::uint64_t> sizes_;
};

void refuseEntityBombs(xmlDocPtr doc) {
    if (!doc->intSubset || !doc->intSubset->entities) return;  // no entity declared: nothing to expand
    const std::uint64_t own = NodesMet(std::uint64_t{1} << 62).count(doc->children, false);
    const std::uint64_t allowed = own + std::max(own, kMaxEntityNodes);
    if (NodesMet(allowed).count(doc->children, true) > allowed)
        throw Fail("The XML uses entities that expand too far to be checked.");
}

// ---------------------------------------------------------------------------
// The DTD

void onThreadMessage(void* context, xmlErrorPtr e) {
    if (context && e) static_cast<Messages*>(context)->add(e->level, e->message);
}

// xmlIOParseDTD makes a parser context of its own that no handler can be given
// to; while it runs, this thread's structured handler (libxml2 keeps one per
// thread) reports to the call's messages, and the previous one is put back.
class ThreadHandler {
public:
    explicit ThreadHandler(Messages& messages) : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
        xmlSetStructuredErrorFunc(&messages, onThreadMessage);
    }
    ~ThreadHandler() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
    ThreadHandler(const ThreadHandler&) = delete;
    ThreadHandler& operator=(const ThreadHandler&) = delete;

private:
    xmlStructuredErrorFunc previous_;
    void* previousContext_;
};

std::string dtdName(std::string_view name) { return "The DTD " + curlyQuoted(name); }

Dtd parseDtd(std::string_view text, std::string_view name) {
    Messages messages;
    Dtd dtd;
    {
        ThreadHandler handler(messages);
        // From memory: the buffer is libxml2's own copy, freed by the parse
        // whatever it gives.
        xmlParserInputBufferPtr input =
            xmlParserInputBufferCreateMem(text.data(), static_cast<int>(text.size()), XML_CHAR_ENCODING_NONE);
        if (input) dtd.reset(xmlIOParseDTD(nullptr, input, XML_CHAR_ENCODING_NONE));
    }
    if (!dtd) throw SystemError(messages.first(dtdName(name) + " can't be read."));
    return dtd;
}

// ---------------------------------------------------------------------------
// Validation

// The validation context's own error callback: libxml2 passes the finished
// message as "%s" and its text.
void onValidityError(void* context, const char* format, ...) {
    if (!context || !format) return;
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n >= 0) {
        try {
            std::string text(static_cast<std::size_t>(n), '\0');
            std::vsnprintf(text.data(), text.size() + 1, format, again);
            static_cast<Messages*>(context)->add(XML_ERR_ERROR, text.c_str());
        } catch (...) {
        }
    }
    va_end(again);
}
void onValidityWarning(void*, const char*, ...) {}

std::optional<std::string> check(xmlDocPtr doc, xmlDtdPtr dtd) {
    Messages messages;
    std::unique_ptr<xmlValidCtxt, FreeValidator> validator(xmlNewValidCtxt());
    if (!validator) throw SystemError("The XML couldn't be checked.");
    validator->userData = &messages;
    validator->error = onValidityError;
    validator->warning = onValidityWarning;
    const std::string otherwise = "The XML doesn't follow the DTD.";

    // The DTD stands as the document's, named "fcpxml": the root element must
    // carry that name. The document's own subset is set aside meanwhile.
    Dtd named(xmlNewDtd(nullptr, reinterpret_cast<const xmlChar*>("fcpxml"), nullptr, nullptr));
    if (!named) throw SystemError("The XML couldn't be checked.");
    xmlDtdPtr own = doc->intSubset;
    doc->intSubset = named.get();
    const int rootNamed = xmlValidateRoot(validator.get(), doc);
    doc->intSubset = own;
    if (rootNamed != 1) return messages.first(otherwise);

    // Every element against the DTD's declarations (libxml2 sets the
    // document's own subsets aside while it does so).
    if (xmlValidateDtd(validator.get(), doc, dtd) == 1) return std::nullopt;
    return messages.first(otherwise);
}

}  // namespace

namespace {

// Checks `xml` against the rules `readRules` gives, once the document has
// been found well-formed and free of entity bombs; nothing outside is loaded
// meanwhile.
template <class ReadRules>
std::optional<std::string> checkAgainst(std::string_view xml, ReadRules readRules) {
    if (xml.size() > kMaxValidatedXmlBytes) throw Fail(files::kXmlTooLargeSentence);
    initOnce();
    OutsideEntitiesRefused refused;
    Doc doc = parseDocument(xml);
    refuseEntityBombs(doc.get());
    Dtd rules = readRules();
    return check(doc.get(), rules.get());
}

}  // namespace

std::optional<std::string> validateAgainstDtd(std::string_view xml, std::string_view dtdText, std::string_view name) {
    return checkAgainst(xml, [&] {
        if (dtdText.size() > kMaxDtdBytes) throw SystemError(dtdName(name) + " is over 16 MB.");
        return parseDtd(dtdText, name);
    });
}

std::optional<std::string> validateAgainstDtd(std::string_view xml, const platform::Files& files,
                                              const std::filesystem::path& dtd) {
    return checkAgainst(xml, [&] {
        // The bounded reader: a FIFO or a device in the file's place answers
        // at once, and a file that grows is not followed past the bound.
        const std::string name = dtd.filename().string();
        auto contents = files.readFile(dtd, kMaxDtdBytes);
        using Status = platform::Files::Contents::Status;
        if (contents.status == Status::tooLarge) throw SystemError(dtdName(name) + " is over 16 MB.");
        if (contents.status != Status::ok) throw SystemError(dtdName(name) + " can't be read.");
        return parseDtd(contents.bytes, name);
    });
}

}  // namespace fw::interchange
