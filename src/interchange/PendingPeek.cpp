// Stand-in definitions of the FCPXML version token and DTD validation, so
// that the validate call can be built and tried before the real ones land.
#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "interchange/XmlValidation.h"
#include "platform/SystemError.h"

namespace fw::interchange {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `i`; the index after them (i itself when there are none).
std::size_t digits(std::string_view s, std::size_t i, std::size_t end) {
    while (i < end && isDigit(s[i])) ++i;
    return i;
}

// Falls back when there is no error or it carries no message. Trailing newlines and spaces go,
// since libxml2 ends its messages with a line break.
std::string firstError(const xmlError* e, const char* fallback) {
    std::string m = e && e->message ? e->message : fallback;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

// An empty string means nothing has been reported yet, so later reports leave the first one in
// place.
void keepFirst(void* data, xmlErrorPtr error) {
    auto* out = static_cast<std::string*>(data);
    if (out->empty() && error) *out = firstError(error, "The document doesn't follow the rules.");
}

}  // namespace

// Gives the format version with an underscore for the dot, or nothing when no start tag has a
// usable one. In a tag whose rest is ` version="1.11"`, the attribute is at 1, the digits start at
// 10, the dot is at 11 and the closing quote at 14, which gives "1_11". A value such as "1.x" is
// passed over and the search goes on towards the front of the tag.
std::optional<std::string> versionToken(std::string_view xml) {
    constexpr std::string_view open = "<fcpxml", attr = "version=\"";
    for (auto i = xml.find(open); i != std::string_view::npos; i = xml.find(open, i)) {
        auto end = std::min(xml.find('>', i), xml.size());
        // The last version attribute of the tag that is digits.digits.
        auto tag = xml.substr(i + open.size(), end - i - open.size());
        constexpr auto none = std::string_view::npos;
        // A match at 0 ends the search: v - 1 would wrap round to npos and start again from the
        // back, without end.
        for (auto v = tag.rfind(attr); v != none; v = v == 0 ? none : tag.rfind(attr, v - 1)) {
            auto a = v + attr.size(), dot = digits(tag, a, tag.size());
            if (dot == a || dot >= tag.size() || tag[dot] != '.') continue;
            auto b = dot + 1, quote = digits(tag, b, tag.size());
            if (quote == b || quote >= tag.size() || tag[quote] != '"') continue;
            return std::string(tag.substr(a, dot - a)) + "_" + std::string(tag.substr(b, quote - b));
        }
        // A later start tag before the same ">" would only see less of it.
        if (end == xml.size()) break;
        i = end;
    }
    return std::nullopt;
}

// Nothing means the document is valid, and a sentence says how it breaks the rules. Throws
// SystemError when the document is malformed or the rules can't be read.
std::optional<std::string> validateAgainstDtd(std::string_view xml, const std::filesystem::path& dtdFile) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    // libxml2 takes the length as an int.
    if (xml.size() > INT_MAX) throw platform::SystemError("The document is too large to check.");

    // The rules, read without waiting on anything that is not a file.
    std::string rules;
    {
        int fd = ::open(dtdFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        // The open descriptor is examined, not the path, so the file checked is the one read.
        // Exactly 16 MB still passes.
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (16 << 20)) {
            if (fd >= 0) ::close(fd);
            throw platform::SystemError("The rules file \u201c" + dtdFile.filename().string() +
                                        "\u201d can't be read.");
        }
        rules.resize(static_cast<std::size_t>(st.st_size));
        ssize_t n = ::read(fd, rules.data(), rules.size());
        ::close(fd);
        rules.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }

    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) throw platform::SystemError("The document can't be checked.");
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        // The error belongs to the parser context, so its text is copied before the context is
        // freed.
        std::string m = firstError(xmlCtxtGetLastError(ctxt), "The document isn't well-formed XML.");
        xmlFreeParserCtxt(ctxt);
        throw platform::SystemError(m);
    }
    xmlFreeParserCtxt(ctxt);

    std::string error;
    // The handler will point at the local `error`, so the previous pair must be back in place on
    // each way out.
    xmlStructuredErrorFunc previous = xmlStructuredError;
    void* previousContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&error, keepFirst);
    xmlParserInputBufferPtr input =
        xmlParserInputBufferCreateMem(rules.data(), static_cast<int>(rules.size()), XML_CHAR_ENCODING_NONE);
    // The parse frees `input` itself, even when it fails.
    xmlDtdPtr dtd = input ? xmlIOParseDTD(nullptr, input, XML_CHAR_ENCODING_NONE) : nullptr;
    if (!dtd) {
        xmlSetStructuredErrorFunc(previousContext, previous);
        xmlFreeDoc(doc);
        throw platform::SystemError("The rules file \u201c" + dtdFile.filename().string() + "\u201d can't be read.");
    }
    // Reports from a DTD that parsed all the same must not pass for the document's first error.
    error.clear();
    xmlValidCtxtPtr valid = xmlNewValidCtxt();
    int ok = valid ? xmlValidateDtd(valid, doc, dtd) : 0;
    xmlSetStructuredErrorFunc(previousContext, previous);
    if (valid) xmlFreeValidCtxt(valid);
    xmlFreeDtd(dtd);
    xmlFreeDoc(doc);
    if (ok == 1) return std::nullopt;
    return error.empty() ? std::string("The document doesn't follow the rules.") : error;
}

}  // namespace fw::interchange
