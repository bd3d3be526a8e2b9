#pragma once
// A quick look at a Final Cut XML (FCPXML) text without parsing it as XML:
// what kind of document it is, the names of its projects, events and clips,
// and its format version. It runs on every drag over the panel, so it is one
// pass over the text.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/Json.h"

namespace fw::interchange {

namespace FCPXMLPeek {

// {"kind", "projects", "events", "clips" (at most 50), "clipCount", and
// "version" when the fcpxml start tag has one}. Any text is accepted.
//
// The answer is what these regular expressions (ICU's syntax and meaning)
// find, each over the whole text:
//   <TAG\b[^>]*?\sname="([^"]*)"  every match, for project, event, library,
//       asset-clip, clip, mc-clip, ref-clip and sync-clip; the value of
//       group 1, unescaped, is a name;
//   <fcpxml[^>]*version="([0-9.]+)"  the first match; group 1 is "version".
// Clip names are listed kind by kind in the order above, each kind in
// document order; "clipCount" counts them all. Kind: "project" when there is
// a project name, else "clips", "event", "library", or "unknown".
// In names that are not UTF-8 each ill-formed part is replaced by U+FFFD.
Json summary(std::string_view xml);

// The five predefined entities &quot; &apos; &lt; &gt; &amp; back into
// characters, one level only: "&amp;lt;" gives "&lt;". Character references
// and other entities stay as they are.
std::string unescape(std::string_view text);

}  // namespace FCPXMLPeek

// The version token of the DTD that validates the text: for the first match of
//   <fcpxml[^>]*version="([0-9]+)\.([0-9]+)"
// group 1 + "_" + group 2, exactly as written ("1_11", "1_9"). Nothing when
// there is no such start tag (no fcpxml tag, no version, "1.11.2", single
// quotes).
std::optional<std::string> versionToken(std::string_view xml);

}  // namespace fw::interchange
