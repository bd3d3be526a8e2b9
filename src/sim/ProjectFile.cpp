#include "sim/ProjectFile.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace fw::sim {
namespace {

using platform::MediaTime;

constexpr std::uintmax_t kMaxFileSize = 83886080;

std::string quoted(const std::filesystem::path& file) { return "\u201c" + file.filename().string() + "\u201d"; }

bool isElement(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(name));
}

std::optional<std::string> attribute(const xmlNode* n, const char* name) {
    xmlChar* v = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name));
    if (!v) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

std::optional<std::uint64_t> digits(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "file:///Users/me/Movies/Trip.fcpbundle/" names the library "Trip".
std::string libraryName(std::string_view location) {
    std::string_view path = location;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    std::string name = percentDecoded(path);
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

struct Reader {
    std::filesystem::path file;
    std::map<std::string, MediaTime> formats;  // format id -> frame duration
    HostModel model;

    MediaTime time(const xmlNode* n, const char* name) {
        auto text = attribute(n, name);
        if (!text) return MediaTime::zero();
        auto t = parseFcpxmlTime(*text);
        if (!t) throw LoadError("The project file " + quoted(file) + " has a time that isn't valid: \u201c" + *text + "\u201d.");
        return *t;
    }

    void collectFormats(const xmlNode* n) {
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (!isElement(c, "format")) continue;
            auto id = attribute(c, "id");
            auto fd = attribute(c, "frameDuration");
            if (!id || !fd) continue;
            if (auto t = parseFcpxmlTime(*fd); t && t->value > 0) formats[*id] = *t;
        }
    }

    void project(const xmlNode* n, const xmlNode* event, const xmlNode* library) {
        ProjectModel p;
        p.name = attribute(n, "name").value_or("");
        p.uid = attribute(n, "uid").value_or("");
        const xmlNode* seq = nullptr;
        for (const xmlNode* c = n->children; c && !seq; c = c->next)
            if (isElement(c, "sequence")) seq = c;
        if (!seq)
            throw LoadError("The project \u201c" + p.name + "\u201d in " + quoted(file) + " has no sequence.");
        p.start = time(seq, "tcStart");
        p.duration = time(seq, "duration");
        if (auto f = attribute(seq, "format"); f && formats.count(*f)) p.frameDuration = formats[*f];
        p.timecodeFormat = attribute(seq, "tcFormat").value_or("") == "DF" ? 1 : 0;
        if (event) {
            ContainerModel e;
            e.name = attribute(event, "name").value_or("");
            e.uid = attribute(event, "uid").value_or("");
            if (e.uid.empty()) e.uid = madeUpUid("event:" + e.name);
            p.event = e;
        }
        if (library) {
            ContainerModel l;
            auto location = attribute(library, "location").value_or("");
            l.name = libraryName(location);
            if (location.rfind("file://", 0) == 0) l.url = location;
            l.uid = madeUpUid("library:" + location);
            p.library = l;
        }
        model.projects.push_back(std::move(p));
    }

    // Projects in document order, with the nearest event and library around them.
    void walk(const xmlNode* n, const xmlNode* event, const xmlNode* library, int depth) {
        if (depth > 64) return;
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (isElement(c, "resources")) continue;  // read before the walk
            if (isElement(c, "project")) project(c, event, library);
            else if (isElement(c, "event")) walk(c, c, library, depth + 1);
            else if (isElement(c, "library")) walk(c, event, c, depth + 1);
            else walk(c, event, library, depth + 1);
        }
    }
};

}  // namespace

std::optional<MediaTime> parseFcpxmlTime(std::string_view text) {
    if (text.size() < 2 || text.back() != 's') return std::nullopt;
    text.remove_suffix(1);
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::string_view num = text, den;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        num = text.substr(0, slash);
        den = text.substr(slash + 1);
    }
    auto v = digits(num);
    if (!v || *v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    std::uint64_t scale = 1;
    if (!den.empty() || text.find('/') != std::string_view::npos) {
        auto d = digits(den);
        if (!d || *d == 0 || *d > static_cast<std::uint64_t>(MediaTime::kMaxTimescale)) return std::nullopt;
        scale = *d;
    }
    auto value = static_cast<std::int64_t>(*v);
    return MediaTime::make(negative ? -value : value, static_cast<std::int32_t>(scale));
}

HostModel readProjectFile(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec))
        throw LoadError("The project file " + quoted(file) + " can't be read.");
    if (size > kMaxFileSize) throw LoadError("The project file " + quoted(file) + " is too large.");
    std::ifstream in(file, std::ios::binary);
    std::string text(size, '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(size)))
        throw LoadError("The project file " + quoted(file) + " can't be read.");

    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    // No network, no entity substitution, no external DTD: the document is
    // read as it stands. Errors are reported by us, not printed by the parser.
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt) throw LoadError("The project file " + quoted(file) + " can't be read.");
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, kOptions),
        xmlFreeDoc);
    if (!doc) throw LoadError("The project file " + quoted(file) + " isn't well-formed XML.");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || !isElement(root, "fcpxml"))
        throw LoadError("The project file " + quoted(file) + " isn't an FCPXML document.");

    Reader r{file, {}, {}};
    // Formats may follow the projects that use them only in odd documents;
    // read all resources first so the order does not matter.
    for (const xmlNode* c = root->children; c; c = c->next)
        if (isElement(c, "resources")) r.collectFormats(c);
    r.walk(root, nullptr, nullptr, 0);
    if (r.model.projects.empty()) throw LoadError("The project file " + quoted(file) + " holds no project.");
    return std::move(r.model);
}

}  // namespace fw::sim
