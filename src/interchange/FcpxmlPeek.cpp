#include "interchange/FcpxmlPeek.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "bridge/Utf8.h"

namespace fw::interchange {
namespace {

// The text is walked once. At every "<" that begins one of the element names
// the scanner decides what the element's expression would match there:
//   <TAG\b[^>]*?\sname="([^"]*)"
// i.e. a word boundary after the name, then the first white space followed by
// name=" before the tag's first ">", then a value up to the next double quote
// (which may lie past that ">"). Each expression's matches do not overlap, so
// every element name keeps the place where its last match ended and starts
// nothing before it. ICU reads the text as code points; bytes that are not
// UTF-8 read as U+FFFD, which is neither white space nor a word character.

constexpr std::size_t kNone = std::string_view::npos;
constexpr std::string_view kNameOpen = "name=\"";
constexpr std::string_view kVersionOpen = "version=\"";
constexpr std::size_t kMaxClips = 50;

enum Tag : int { Project, Event, Library, AssetClip, Clip, McClip, RefClip, SyncClip, Fcpxml, NotATag };
constexpr std::array<std::string_view, 9> kTagNames = {"project", "event",   "library",   "asset-clip", "clip",
                                                       "mc-clip", "ref-clip", "sync-clip", "fcpxml"};
constexpr int kClipKinds = 5;  // AssetClip .. SyncClip, in the order their names are listed

bool startsWith(std::string_view t, std::size_t at, std::string_view s) {
    return t.size() - at >= s.size() && std::memcmp(t.data() + at, s.data(), s.size()) == 0;
}

// Which element name follows the "<" at `lt`.
Tag tagAfter(std::string_view t, std::size_t lt) {
    const std::size_t at = lt + 1;
    if (at >= t.size()) return NotATag;
    Tag tag;
    switch (t[at]) {
        case 'p': tag = Project; break;
        case 'e': tag = Event; break;
        case 'l': tag = Library; break;
        case 'a': tag = AssetClip; break;
        case 'c': tag = Clip; break;
        case 'm': tag = McClip; break;
        case 'r': tag = RefClip; break;
        case 's': tag = SyncClip; break;
        case 'f': tag = Fcpxml; break;
        default: return NotATag;
    }
    return startsWith(t, at, kTagNames[tag]) ? tag : NotATag;
}

// ICU's \b, right after a letter: a boundary unless the next character is a
// word character ([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200c\u200d]) or one ICU
// looks through (Grapheme_Extend, format characters). The end of the text is
// a boundary.
bool boundaryAfterLetter(std::string_view t, std::size_t at) {
    if (at >= t.size()) return true;
    const auto b = static_cast<unsigned char>(t[at]);
    if (b < 0x80)
        return !((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_');
    UChar32 c;
    std::size_t i = at;
    U8_NEXT(t.data(), i, t.size(), c);
    if (c < 0) return true;
    const bool joins = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                       (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK | U_GC_CF_MASK)) ||
                       u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || c == 0x200C || c == 0x200D;
    return !joins;
}

// The length of the white space character (ICU's \s: Unicode White_Space)
// that ends right before `end`, or 0. Beyond ASCII, white space characters
// take two or three bytes (U+0085 to U+3000). A lead byte always starts a
// character, so a well-formed sequence ending at `end` is one the forward
// reading meets too.
std::size_t spaceBefore(std::string_view t, std::size_t end) {
    if (end == 0) return 0;
    const auto b = static_cast<unsigned char>(t[end - 1]);
    if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
    for (std::size_t len = 2; len <= 3 && len <= end; ++len) {
        UChar32 c;
        std::size_t i = end - len;
        U8_NEXT(t.data(), i, end, c);
        if (c >= 0 && i == end && u_isUWhiteSpace(c)) return len;
    }
    return 0;
}

// A version value's shape, as its expression's group(s) require.
enum class Shape {
    Dotted,      // [0-9.]+
    MajorMinor,  // [0-9]+\.[0-9]+
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the value starting at `at` ends (at its closing quote), or kNone.
std::size_t valueEnd(std::string_view t, std::size_t at, Shape shape) {
    std::size_t i = at;
    if (shape == Shape::Dotted) {
        while (i < t.size() && (isDigit(t[i]) || t[i] == '.')) ++i;
    } else {
        while (i < t.size() && isDigit(t[i])) ++i;
        if (i == at || i >= t.size() || t[i] != '.') return kNone;
        const std::size_t minor = ++i;
        while (i < t.size() && isDigit(t[i])) ++i;
        if (i == minor) return kNone;
    }
    return (i > at && i < t.size() && t[i] == '"') ? i : kNone;
}

struct Span {
    std::size_t begin, end;
};

// <fcpxml[^>]*version="VALUE" from the fcpxml start tag whose name ends at
// `from`, where `gt` is the first ">" at or after `from`: the greedy run
// means the last well-shaped version attribute before that ">". The version
// is the value itself: everything up to the last version=" of the match,
// and the quotes, are dropped.
std::optional<Span> lastVersion(std::string_view t, std::size_t from, std::size_t gt, Shape shape) {
    std::optional<Span> found;
    for (std::size_t at = from; at < gt;) {
        const void* hit = memmem(t.data() + at, gt - at, kVersionOpen.data(), kVersionOpen.size());
        if (!hit) break;
        const std::size_t v = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data()) + kVersionOpen.size();
        if (auto end = valueEnd(t, v, shape); end != kNone) found = Span{v, end};
        at = v;
    }
    return found;
}

// The positions a match attempt needs, each remembered from the last search:
// the attempts come in text order, so every byte is searched about once.
class Finder {
public:
    explicit Finder(std::string_view t) : t_(t) {}

    // The first ">" at or after `at` (the end of the text when there is none).
    std::size_t gt(std::size_t at) {
        if (at < gtFrom_ || at > gtAt_) {
            gtFrom_ = at;
            const void* hit = at < t_.size() ? std::memchr(t_.data() + at, '>', t_.size() - at) : nullptr;
            gtAt_ = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - t_.data()) : t_.size();
        }
        return gtAt_;
    }

    // The value of <TAG\b[^>]*?\sname="([^"]*)" for a tag name ending at `at`
    // (the boundary already checked).
    std::optional<Span> nameValue(std::size_t at) {
        const std::size_t close = gt(at);
        const std::size_t space = firstNameAttribute(at);
        if (space == kNone || space >= close) return std::nullopt;
        const std::size_t v = nameAt_ + kNameOpen.size();
        const std::size_t end = quote(v);
        if (end == kNone) return std::nullopt;  // nor for any later start: no quote follows
        return Span{v, end};
    }

private:
    // The first white space character at or after `at` that is followed by
    // name=" (kNone when there is none); name=" then stands at nameAt_.
    std::size_t firstNameAttribute(std::size_t at) {
        if (at >= nameFrom_ && at <= spaceAt_) return spaceAt_;
        nameFrom_ = at;
        spaceAt_ = kNone;
        for (std::size_t from = at; from < t_.size();) {
            const void* hit = memmem(t_.data() + from, t_.size() - from, kNameOpen.data(), kNameOpen.size());
            if (!hit) break;
            const std::size_t m = static_cast<std::size_t>(static_cast<const char*>(hit) - t_.data());
            const std::size_t len = spaceBefore(t_, m);
            if (len != 0 && m - len >= at) {
                spaceAt_ = m - len;
                nameAt_ = m;
                break;
            }
            from = m + 1;
        }
        return spaceAt_;
    }

    // The first double quote at or after `at`, or kNone.
    std::size_t quote(std::size_t at) {
        if (at < quoteFrom_ || at > quoteAt_) {
            quoteFrom_ = at;
            const void* hit = at < t_.size() ? std::memchr(t_.data() + at, '"', t_.size() - at) : nullptr;
            quoteAt_ = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - t_.data()) : kNone;
        }
        return quoteAt_;
    }

    std::string_view t_;
    std::size_t gtFrom_ = 1, gtAt_ = 0;  // nothing remembered yet: from > at
    std::size_t nameFrom_ = 1, spaceAt_ = 0, nameAt_ = 0;
    std::size_t quoteFrom_ = 1, quoteAt_ = 0;
};

constexpr std::pair<std::string_view, char> kEntities[] = {
    {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};

std::string nameText(std::string_view raw) { return repairUtf8(FCPXMLPeek::unescape(raw)); }

}  // namespace

namespace FCPXMLPeek {

std::string unescape(std::string_view text) {
    // The five replacements one after another equal one pass over the text:
    // every entity starts with "&" and ends at its first ";", so no two
    // occurrences overlap, and no replacement character is part of a later
    // entity ("&" comes last).
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const void* hit = std::memchr(text.data() + at, '&', text.size() - at);
        const std::size_t amp = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
        out.append(text, at, amp - at);
        if (amp == text.size()) break;
        std::size_t used = 1;  // an "&" that starts none of them stays
        char c = '&';
        for (const auto& [entity, ch] : kEntities) {
            if (startsWith(text, amp, entity)) {
                used = entity.size();
                c = ch;
                break;
            }
        }
        out += c;
        at = amp + used;
    }
    return out;
}

Json summary(std::string_view xml) {
    Finder find(xml);
    std::vector<std::string> projects, events;
    std::size_t libraries = 0;
    std::array<std::vector<std::string_view>, kClipKinds> clips;  // the first 50 of each kind
    std::size_t clipCount = 0;
    std::array<std::size_t, Fcpxml> resume{};                   // where each expression may match next
    std::optional<Span> version;
    std::size_t versionFrom = 0;                                // no fcpxml tag before this can give one

    for (std::size_t lt = 0; lt < xml.size(); ++lt) {
        const void* hit = std::memchr(xml.data() + lt, '<', xml.size() - lt);
        if (!hit) break;
        lt = static_cast<std::size_t>(static_cast<const char*>(hit) - xml.data());
        const Tag tag = tagAfter(xml, lt);
        if (tag == NotATag) continue;
        const std::size_t nameEnd = lt + 1 + kTagNames[tag].size();
        if (tag == Fcpxml) {
            if (version || lt < versionFrom) continue;
            const std::size_t close = find.gt(nameEnd);
            version = lastVersion(xml, nameEnd, close, Shape::Dotted);
            // A later fcpxml tag before the same ">" sees a part of this one.
            if (!version) versionFrom = close;
            continue;
        }
        if (lt < resume[tag] || !boundaryAfterLetter(xml, nameEnd)) continue;
        const auto value = find.nameValue(nameEnd);
        if (!value) continue;
        resume[tag] = value->end + 1;
        const std::string_view raw = xml.substr(value->begin, value->end - value->begin);
        switch (tag) {
            case Project: projects.push_back(nameText(raw)); break;
            case Event: events.push_back(nameText(raw)); break;
            case Library: ++libraries; break;
            default: {
                auto& kind = clips[tag - AssetClip];
                if (kind.size() < kMaxClips) kind.push_back(raw);
                ++clipCount;
            }
        }
    }

    Json shown = Json::array();
    for (const auto& kind : clips)
        for (std::string_view raw : kind)
            if (shown.size() < kMaxClips) shown.push_back(nameText(raw));

    const char* kind = !projects.empty() ? "project"
                       : clipCount != 0  ? "clips"
                       : !events.empty() ? "event"
                       : libraries != 0  ? "library"
                                         : "unknown";
    Json out = {{"kind", kind},
                {"projects", std::move(projects)},
                {"events", std::move(events)},
                {"clips", std::move(shown)},
                {"clipCount", clipCount}};
    if (version) out["version"] = std::string(xml.substr(version->begin, version->end - version->begin));
    return out;
}

}  // namespace FCPXMLPeek

std::optional<std::string> versionToken(std::string_view xml) {
    constexpr std::string_view kOpen = "<fcpxml";
    for (std::size_t from = 0;;) {
        const std::size_t lt = xml.find(kOpen, from);
        if (lt == std::string_view::npos) return std::nullopt;
        const std::size_t nameEnd = lt + kOpen.size();
        const void* hit = std::memchr(xml.data() + nameEnd, '>', xml.size() - nameEnd);
        const std::size_t close = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - xml.data()) : xml.size();
        if (auto v = lastVersion(xml, nameEnd, close, Shape::MajorMinor)) {
            std::string token(xml.substr(v->begin, v->end - v->begin));
            for (char& c : token)
                if (c == '.') c = '_';
            return token;
        }
        from = std::max(lt + 1, close);
    }
}

}  // namespace fw::interchange
