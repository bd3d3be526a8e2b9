#pragma once
// The FCPXML quick look as its nine regular expressions define it, run by
// real regular-expression engines, to hold the hand-written scanner against:
// ICU's own engine with the expressions exactly as written (ICU is what the
// editor's platform runs them with), and PCRE2 with a faithful translation.
// Also a seeded generator of awkward documents for the comparison.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

struct Peek {
    std::string kind;
    std::vector<std::string> projects, events, clips;
    std::uint64_t clipCount = 0;
    std::optional<std::string> version;  // the summary's "version"
    std::optional<std::string> token;    // the validation's version token
    bool operator==(const Peek&) const = default;
};

enum class Engine { Icu, Pcre2 };

// How "^.*version=\"" reads a match that holds a line break before its last
// version=": as written (ICU's "." stops at line terminators, so nothing or
// too little is cut), or as its words say (everything up to the last one).
enum class VersionCut { AsWritten, UpToLast };

// The summary and the token computed with the expressions and `engine`.
// Pcre2 needs well-formed UTF-8 (see pcre2Comparable).
Peek peekByPatterns(std::string_view text, Engine engine, VersionCut cut = VersionCut::UpToLast);

// The same from the scanner (FCPXMLPeek::summary and versionToken).
Peek peekByScanner(std::string_view text);

// True when PCRE2 reads `text` as ICU does: well-formed UTF-8 whose code
// points were all assigned by Unicode 14, the version of PCRE2's tables here
// (ICU 72 knows Unicode 15).
bool pcre2Comparable(std::string_view text);

// What differs between two answers, in words; empty when they agree.
std::string difference(const Peek& expected, const Peek& actual);

// A document of start tags (the eight element names, fcpxml, and names that
// nearly are), attributes, quotes, entities, white space of every kind
// including non-ASCII and line breaks, text, comments and stray markup.
std::string randomDocument(std::mt19937_64& rng);

// `text` cut short, with bytes inserted, removed, repeated or swapped (the
// result may not be UTF-8).
std::string mutated(std::string text, std::mt19937_64& rng);

}  // namespace fw::test
