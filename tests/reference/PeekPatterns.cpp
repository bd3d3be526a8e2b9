/*
 * Works out the FCPXML quick look with regular expressions, to hold it against the scanner's
 * answer, and makes random documents for both to read. peekByPatterns asks for expressions by
 * number; each is compiled on first use, cached for its thread, and returns byte spans that are
 * cut from the text and gathered into a Peek. peekByScanner fills the same struct from the
 * scanner, and difference compares two of them field by field. randomDocument builds text from
 * weighted tables and mutated damages it at byte positions; as that can break UTF-8,
 * pcre2Comparable tells whether PCRE2 can be compared on the result.
 */
#include "reference/PeekPatterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <map>
#include <memory>
#include <stdexcept>

#include "bridge/Utf8.h"
#include "interchange/FcpxmlPeek.h"

namespace fw::test {
namespace {

// Byte offsets into the text given to find, the end not included: in name="A" the A is {6, 7}.
struct Span {
    std::size_t begin = 0, end = 0;
};
// The whole match is kept apart, so an engine's group 1 is groups[0].
struct Match {
    Span whole;
    std::vector<Span> groups;
};

// One expression compiled for one engine; every non-overlapping match from
// the start of the text, or the first.
class Expression {
public:
    virtual ~Expression() = default;
    // Const to the caller, yet both engines keep the running match behind their handles, so one
    // object can't serve two threads at once. Callers may use each span as it is because every
    // group in the expressions here takes part in every match; a skipped group would give an
    // offset outside the text.
    virtual std::vector<Match> find(std::string_view text, bool firstOnly) const = 0;
};

class IcuExpression : public Expression {
public:
    IcuExpression(const std::string& pattern, std::uint32_t flags) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        re_ = uregex_openC(pattern.c_str(), flags, &where, &status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU can't compile " + pattern + ": " + u_errorName(status));
    }
    ~IcuExpression() override { uregex_close(re_); }

    std::vector<Match> find(std::string_view text, bool firstOnly) const override {
        UErrorCode status = U_ZERO_ERROR;
        // The UTF-8 bytes themselves: ICU's indexes are then byte offsets.
        UText* ut = utext_openUTF8(nullptr, text.empty() ? "" : text.data(), static_cast<int64_t>(text.size()), &status);
        uregex_setUText(re_, ut, &status);
        const int groups = uregex_groupCount(re_, &status);
        std::vector<Match> out;
        // findNext goes on from the end of the previous match by itself. ICU calls do nothing once
        // status holds a failure, so a failed span ends the loop and is reported below.
        while (U_SUCCESS(status) && uregex_findNext(re_, &status)) {
            Match m;
            m.whole = span(0, status);
            for (int g = 1; g <= groups; ++g) m.groups.push_back(span(g, status));
            out.push_back(m);
            if (firstOnly) break;
        }
        uregex_reset64(re_, 0, &status);
        utext_close(ut);
        // Tested only after the close, so that a failure doesn't leave the UText open.
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU matching failed: ") + u_errorName(status));
        return out;
    }

private:
    Span span(int group, UErrorCode& status) const {
        return {static_cast<std::size_t>(uregex_start64(re_, group, &status)),
                static_cast<std::size_t>(uregex_end64(re_, group, &status))};
    }
    URegularExpression* re_ = nullptr;
};

class Pcre2Expression : public Expression {
public:
    Pcre2Expression(const std::string& pattern, std::uint32_t options) {
        // "." stops at the same line terminators as ICU's: CR, LF, CR LF, VT,
        // FF, NEL, LS and PS.
        pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(cc, PCRE2_NEWLINE_ANY);
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | options, &error, &offset, cc);
        pcre2_compile_context_free(cc);
        if (!code_) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error, message, sizeof message);
            throw std::runtime_error("PCRE2 can't compile " + pattern + ": " + reinterpret_cast<char*>(message));
        }
        // Sized from the pattern: one pair of offsets for the whole match and one for each group,
        // so a match never runs out of room.
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~Pcre2Expression() override {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }

    std::vector<Match> find(std::string_view text, bool firstOnly) const override {
        std::vector<Match> out;
        auto subject = reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
        std::uint32_t check = 0;  // the UTF-8 check once, on the first call
        // Passing an offset rather than a shorter text keeps the spans relative to the whole text
        // and lets ^ match only at its real start. An offset equal to the size is valid, so empty
        // text still gets one try.
        for (std::size_t from = 0; from <= text.size();) {
            const int rc = pcre2_match(code_, subject, text.size(), from, check, data_, nullptr);
            check = PCRE2_NO_UTF_CHECK;
            if (rc == PCRE2_ERROR_NOMATCH) break;
            // Ill-formed UTF-8 ends here too: the check on the first call reports it as a negative
            // code.
            if (rc < 0) throw std::runtime_error("PCRE2 matching failed: " + std::to_string(rc));
            // The offsets belong to data_ and the next pcre2_match overwrites them, so they are
            // copied into m first.
            const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data_);
            Match m;
            m.whole = {v[0], v[1]};
            for (std::uint32_t g = 1; g < pcre2_get_ovector_count(data_); ++g) m.groups.push_back({v[2 * g], v[2 * g + 1]});
            out.push_back(m);
            // After an empty match `from` would stay where it was and the loop would never end.
            if (firstOnly || v[1] == v[0]) break;  // no expression here matches the empty text
            from = v[1];
        }
        return out;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

// The expressions as written for ICU, and their PCRE2 translations. ICU's
// \b after a letter is a boundary unless a word character
// ([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200c\u200d]) or a Grapheme_Extend or
// format character follows; PCRE2's \b knows only [\p{L}\p{N}_] and no
// look-through. ICU's \s is \p{White_Space}; PCRE2's also takes U+180E.
enum Which { NamesFirst = 0, Version = 8, Token = 9, Cut = 10 };
// The order matters, since peekByPatterns asks by index: 0 for projects, 1 for events, 2 for
// libraries, 3 to 7 for clips.
constexpr std::array<const char*, 8> kTags = {"project", "event",   "library",  "asset-clip",
                                              "clip",    "mc-clip", "ref-clip", "sync-clip"};

// `cut` changes only the Cut expression; the others come out the same for either value.
std::unique_ptr<Expression> compile(Engine engine, int which, VersionCut cut) {
    const bool icu = engine == Engine::Icu;
    auto make = [&](const std::string& icuPattern, const std::string& pcre2Pattern, std::uint32_t icuFlags = 0,
                    std::uint32_t pcre2Options = 0) -> std::unique_ptr<Expression> {
        if (icu) return std::make_unique<IcuExpression>(icuPattern, icuFlags);
        return std::make_unique<Pcre2Expression>(pcre2Pattern, pcre2Options);
    };
    if (which < 8) {
        const std::string tag = kTags[static_cast<std::size_t>(which)];
        // The boundary keeps clips from passing as clip, but clip-x does pass, since a hyphen ends
        // the word. The search for the attribute stays inside the tag, while the value runs to the
        // next double quote and may itself hold a closing angle bracket.
        return make("<" + tag + R"re(\b[^>]*?\sname="([^"]*)")re",
                    "<" + tag +
                        R"re((?![\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Cf}\p{Grapheme_Extend}])[^>]*?[\p{White_Space}]name="([^"]*)")re");
    }
    // Takes digits and dots in any mix: 1.11.2, 1 and .. all pass.
    if (which == Version) return make(R"re(<fcpxml[^>]*version="([0-9.]+)")re", R"re(<fcpxml[^>]*version="([0-9.]+)")re");
    // Wants two runs of digits around a single dot, then the quote: 1.11 passes, 1.11.2 and 1
    // don't.
    if (which == Token)
        return make(R"re(<fcpxml[^>]*version="([0-9]+)\.([0-9]+)")re", R"re(<fcpxml[^>]*version="([0-9]+)\.([0-9]+)")re");
    const bool all = cut == VersionCut::UpToLast;
    // Greedy, so it ends after the last version=" it can reach, and with DOTALL it reaches across
    // line breaks.
    return make(R"re(^.*version=")re", R"re(^.*version=")re", all ? UREGEX_DOTALL : 0, all ? PCRE2_DOTALL : 0);
}

const Expression& expression(Engine engine, int which, VersionCut cut) {
    // One cache for each thread, because an expression holds its running match. Entries are never
    // dropped, so a returned reference stays valid as long as the thread runs.
    thread_local std::map<std::tuple<Engine, int, VersionCut>, std::unique_ptr<Expression>> compiled;
    auto& slot = compiled[{engine, which, cut}];
    if (!slot) slot = compile(engine, which, cut);
    return *slot;
}

std::string_view at(std::string_view text, Span s) { return text.substr(s.begin, s.end - s.begin); }

// `from` must not be empty, or i would never move on. The search continues in the old text after
// each hit, so what `to` brings in is not read again within this call.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    for (std::size_t hit; (hit = s.find(from, i)) != std::string::npos; i = hit + from.size()) {
        out.append(s, i, hit - i);
        out += to;
    }
    out.append(s, i);
    s = std::move(out);
}

// The five replacements, one after the other over the whole text.
std::string unescapeBySteps(std::string_view text) {
    std::string s(text);
    replaceAll(s, "&quot;", "\"");
    replaceAll(s, "&apos;", "'");
    replaceAll(s, "&lt;", "<");
    replaceAll(s, "&gt;", ">");
    // Last, so that a doubly escaped entity is undone only once: &amp;lt; passes the steps above
    // untouched and ends as &lt;. With this step first it would end as a bare less-than sign.
    replaceAll(s, "&amp;", "&");
    return s;
}

// The first match of `which`, with everything up to its last version=" and
// every double quote taken out.
std::optional<std::string> versionText(std::string_view text, Engine engine, int which, VersionCut cut) {
    auto found = expression(engine, which, cut).find(text, true);
    if (found.empty()) return std::nullopt;
    std::string_view matched = at(text, found[0].whole);
    // Run over the match alone, so its end is an offset into `matched`, not into `text`. When a
    // line break stands between fcpxml and version="1.9", UpToLast leaves 1.9, while AsWritten
    // finds nothing to cut and leaves the whole match without its quotes.
    auto head = expression(engine, Cut, cut).find(matched, true);
    std::string rest(head.empty() ? matched : matched.substr(head[0].whole.end));
    replaceAll(rest, "\"", "");
    return rest;
}

// Checks nothing: c must be at most 0x10FFFF and no surrogate, which randomCodePoint sees to.
std::string utf8(char32_t c) {
    char bytes[U8_MAX_LENGTH];
    std::size_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    return std::string(bytes, n);
}

}  // namespace

Peek peekByPatterns(std::string_view text, Engine engine, VersionCut cut) {
    // The names of one element kind in document order. An element without a name adds nothing;
    // name="" adds an empty string.
    auto names = [&](int which) {
        std::vector<std::string> out;
        for (const Match& m : expression(engine, which, cut).find(text, false))
            out.push_back(repairUtf8(unescapeBySteps(at(text, m.groups.at(0)))));
        return out;
    };
    Peek p;
    p.projects = names(0);
    p.events = names(1);
    // A library without a name attribute leaves this false.
    const bool library = !names(2).empty();
    // Clips are grouped by element name in the order of kTags, not in document order: every
    // asset-clip comes before the first clip.
    for (int which = 3; which < 8; ++which) {
        auto kind = names(which);
        p.clips.insert(p.clips.end(), kind.begin(), kind.end());
    }
    // Counted before the list is cut: 60 clips give a clipCount of 60 and 50 names.
    p.clipCount = p.clips.size();
    if (p.clips.size() > 50) p.clips.resize(50);
    // The first that applies wins: a project that holds clips is a project, and events decide only
    // when no clip has a name.
    p.kind = !p.projects.empty() ? "project"
             : p.clipCount       ? "clips"
             : !p.events.empty() ? "event"
             : library           ? "library"
                                 : "unknown";
    p.version = versionText(text, engine, Version, cut);
    // Searched for on its own, so it can be missing where version is not: version="1" gives the
    // version 1 and no token, while 1.11 gives the token 1_11.
    p.token = versionText(text, engine, Token, cut);
    if (p.token)
        for (char& c : *p.token)
            if (c == '.') c = '_';
    return p;
}

Peek peekByScanner(std::string_view text) {
    // at() throws when a key is missing, so each field but version must be in the summary; a
    // missing version stays nullopt.
    const Json s = interchange::FCPXMLPeek::summary(text);
    Peek p;
    p.kind = s.at("kind").get<std::string>();
    p.projects = s.at("projects").get<std::vector<std::string>>();
    p.events = s.at("events").get<std::vector<std::string>>();
    p.clips = s.at("clips").get<std::vector<std::string>>();
    p.clipCount = s.at("clipCount").get<std::uint64_t>();
    if (s.contains("version")) p.version = s.at("version").get<std::string>();
    p.token = interchange::versionToken(text);
    return p;
}

bool pcre2Comparable(std::string_view text) {
    if (!isUtf8(text)) return false;
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c;
        U8_NEXT(text.data(), i, text.size(), c);
        UVersionInfo age;
        u_charAge(c, age);
        // age[0] is the major Unicode version that brought the code point in: one from 15.0 fails
        // the whole text. An unassigned code point has age 0 and passes.
        if (age[0] > 14) return false;
    }
    return true;
}

std::string difference(const Peek& expected, const Peek& actual) {
    auto list = [](const std::vector<std::string>& v) {
        std::string s = "[";
        // A size above 1 means an item already follows the bracket, so a comma is due.
        for (const auto& x : v) s += (s.size() > 1 ? ", \"" : "\"") + x + "\"";
        return s + "]";
    };
    // The quotes tell a value that reads none from a missing one, which prints without them.
    auto opt = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("none"); };
    std::string out;
    auto field = [&](const char* name, const std::string& e, const std::string& a) {
        if (e != a) out += std::string(name) + ": expected " + e + ", got " + a + "\n";
    };
    field("kind", expected.kind, actual.kind);
    field("projects", list(expected.projects), list(actual.projects));
    field("events", list(expected.events), list(actual.events));
    field("clips", list(expected.clips), list(actual.clips));
    field("clipCount", std::to_string(expected.clipCount), std::to_string(actual.clipCount));
    field("version", opt(expected.version), opt(actual.version));
    field("token", opt(expected.token), opt(actual.token));
    return out;
}

// ---------------------------------------------------------------------------
// Documents

namespace {

// Each place is equally likely, so a table gives an entry more weight by repeating it.
template <typename T, std::size_t N>
const T& pick(std::mt19937_64& rng, const T (&items)[N]) {
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

bool chance(std::mt19937_64& rng, double p) { return std::bernoulli_distribution(p)(rng); }

// Mostly what FCPXML holds, now and then something awkward: every kind of
// white space and characters that only look like it, characters after an
// element name that do or do not end the word for ICU, near-miss element and
// attribute names, entities, quotes and ">" inside values.
const char* const kOddSpaces[] = {"\t", "\n", "\r", "\r\n", "\v", "\f", "\u0085", "\u00A0", "\u1680", "\u2000",
                                  "\u2005", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
                                  // not White_Space: PCRE2's \s takes the first, Python's isspace the second
                                  "\u180E", "\x1C", "\u200B", "\uFEFF", ""};

const char* const kNameTails[] = {"s", "-x", "2", "_", ":x", ".", "\u00E9", "\u0301", "\u20DD", "\u0903", "\u200C",
                                  "\u200D", "\u00AD", "\U000E0020", "\uFF9E", "\u2160", "\u00B2", "\u0660",
                                  "\u203F", "\u24B6", "\U0001F600", "\u00B7", "\u30FC", "\u4E2D", "\u180E",
                                  "\u200B", "/", ">", "\"", "<"};

const char* const kElements[] = {"project", "event", "library", "asset-clip", "clip", "mc-clip", "ref-clip",
                                 "sync-clip", "fcpxml"};
const char* const kOtherElements[] = {"clips", "asset", "Clip", "sync", "x-clip", "projects", "spine", "title", "gap"};

// name fills three of the eight places and version two, so the attributes the expressions look for
// come up most.
const char* const kAttributes[] = {"name", "name", "name", "ref", "id", "offset", "version", "version"};
const char* const kOddAttributes[] = {"Name", "xname", "data-name", "name ", " name", "version "};

// Pieces of attribute values and text.
const char* const kTextPieces[] = {"Cut", "Day 1", "A", "B", " ", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;",
                                   "&amp;lt;", "&amp;quot;", "&#38;", "&#x26;", "&nbsp;", "&", ";", ">", "<", "'",
                                   "=", "name=", " name=\"", "version=\"1.10\"", "\n", "\u00E9t\u00E9", "\u6771\u4EAC",
                                   "\U0001F3AC", "\u0301", "\u2028", "\u00A0", "1.11", "."};

// The values part the two version expressions: 1.11 suits both, 1.11.2, 1, 1. and .1 only the
// looser one, 1.x and the empty value neither. The long one holds only while versions are kept as
// text.
const char* const kVersions[] = {"1.11", "1.10", "1.9", "1.11.2", "1", "1.", ".1", "..", "", "1.x", "01.011", "2.0",
                                 "99999999999999999999.1"};

std::string space(std::mt19937_64& rng) { return chance(rng, 0.75) ? " " : pick(rng, kOddSpaces); }

std::string randomCodePoint(std::mt19937_64& rng) {
    for (;;) {
        const auto c = static_cast<char32_t>(
            chance(rng, 0.7) ? std::uniform_int_distribution<unsigned>(0x80, 0xFFFF)(rng)
                             : std::uniform_int_distribution<unsigned>(0x10000, 0x10FFFF)(rng));
        // Surrogates have no UTF-8 form, so another code point is drawn.
        if (c < 0xD800 || c > 0xDFFF) return utf8(c);
    }
}

std::string text(std::mt19937_64& rng, int pieces) {
    std::string out;
    for (int i = 0; i < pieces; ++i) {
        if (chance(rng, 0.05)) out += randomCodePoint(rng);
        else out += pick(rng, kTextPieces);
    }
    return out;
}

std::string attribute(std::mt19937_64& rng) {
    std::string out = chance(rng, 0.9) ? pick(rng, kAttributes) : pick(rng, kOddAttributes);
    out += '=';
    // 90% double quotes, 7% single, 3% none. The expressions know only double quotes, so the rest
    // are near misses.
    const char quote = chance(rng, 0.9) ? '"' : chance(rng, 0.7) ? '\'' : '\0';
    if (quote) out += quote;
    if (out.rfind("version", 0) == 0 && chance(rng, 0.8)) out += pick(rng, kVersions);
    else out += text(rng, std::uniform_int_distribution<int>(0, 3)(rng));
    // Now and then the quote stays open and the value runs on into what follows.
    if (quote && chance(rng, 0.97)) out += quote;
    return out;
}

std::string startTag(std::mt19937_64& rng) {
    std::string out = "<";
    out += chance(rng, 0.8) ? pick(rng, kElements) : pick(rng, kOtherElements);
    if (chance(rng, 0.2)) out += pick(rng, kNameTails);
    const int attributes = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < attributes; ++i) {
        // No space in 5% of cases, one in 85.5%, two in 9.5%. With none, the attribute sticks to
        // what stands before it.
        const int spaces = chance(rng, 0.05) ? 0 : chance(rng, 0.9) ? 1 : 2;
        for (int s = 0; s < spaces; ++s) out += space(rng);
        out += attribute(rng);
    }
    if (chance(rng, 0.2)) out += space(rng);
    // One tag in twenty isn't closed, so a search inside it reads on into the next piece.
    if (chance(rng, 0.95)) out += chance(rng, 0.3) ? "/>" : ">";
    return out;
}

}  // namespace

std::string randomDocument(std::mt19937_64& rng) {
    std::string doc;
    // The declaration's version="1.0" must not count as the document's: both version expressions
    // begin at an opening fcpxml tag, which neither of these lines is.
    if (chance(rng, 0.5)) doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n";
    const int pieces = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < pieces; ++i) {
        switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
            case 0: doc += "</" + std::string(pick(rng, kElements)) + ">"; break;
            case 1: doc += text(rng, 3); break;
            // The expressions know nothing of comments or CDATA, so a name in either counts like
            // any other.
            case 2: doc += "<!-- " + startTag(rng) + " -->"; break;
            case 3: doc += "<![CDATA[" + startTag(rng) + "]]>"; break;
            case 4: doc += space(rng); break;
            default: doc += startTag(rng);
        }
    }
    return doc;
}

std::string mutated(std::string s, std::mt19937_64& rng) {
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < edits; ++i) {
        // Reads the size afresh on each call, as earlier edits change it, and may return the size
        // itself, so an insertion can land at the very end.
        auto place = [&] { return std::uniform_int_distribution<std::size_t>(0, s.size())(rng); };
        switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
            case 0: s.resize(place()); break;  // cut short, perhaps inside a character
            case 1: {
                const std::size_t a = place(), b = place();
                s.erase(std::min(a, b), std::max(a, b) - std::min(a, b));
                break;
            }
            case 2: {
                const std::size_t a = place(), b = place();
                s.insert(place(), s.substr(std::min(a, b), std::max(a, b) - std::min(a, b)));
                break;
            }
            case 3: {
                // The NUL needs its length given; as a plain literal it would be an empty piece.
                static const std::string_view bytes[] = {"<",  ">",        "\"",     "\xFF",         "\xC2",
                                                         "\x80", "\xE2\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                                         std::string_view("\0", 1)};
                s.insert(place(), std::string(pick(rng, bytes)));
                break;
            }
            case 4: s.insert(place(), startTag(rng)); break;
            default: {
                const std::size_t a = place(), b = place();
                // A place equal to the size is no byte, so nothing is swapped then, nor in an
                // empty text.
                if (a < s.size() && b < s.size()) std::swap(s[a], s[b]);
            }
        }
    }
    return s;
}

}  // namespace fw::test
