#pragma once
// Checking an FCPXML document against a document type definition (DTD) file,
// on libxml2. Safe on hostile text and callable from any thread at once.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/TextFiles.h"
#include "platform/Files.h"

namespace fw::interchange {

// The largest document checked: 83,886,080 bytes, as for every FCPXML text.
inline constexpr std::size_t kMaxValidatedXmlBytes = files::kMaxXmlBytes;
// The largest DTD read: real ones are far smaller.
inline constexpr std::size_t kMaxDtdBytes = 16u << 20;

// Parses `xml` and checks it against the DTD file `dtd`, whatever DOCTYPE
// the document declares. nullopt when valid; else the validator's first
// sentence. A document that isn't well-formed, or a DTD that can't be read
// or parsed, throws platform::SystemError with the parser's sentence. A
// document over kMaxValidatedXmlBytes, or one whose entities would have the
// validator walk more than a million nodes beyond its own (and beyond as many
// again as it has), throws Fail.
//
// The document is read as UTF-8 without network access, without loading any
// DTD or external entity it names and without expanding its entities (so a
// file an entity names never shows in an answer; a billion laughs is refused
// by libxml2); libxml2's limits on depth, names and text stay on. The DTD
// named "fcpxml" takes the place of the document's own: the root element must
// be fcpxml, and every element follows the file's declarations.
//
// The DTD file is read through `files.readFile` (at most kMaxDtdBytes, never
// waiting on a FIFO or a device) and parsed from that text alone: nothing it
// names is loaded, neither files nor web addresses, so an external parameter
// entity stays unexpanded (and a content model that needs it makes the DTD
// unreadable). A DTD that can't be read, is too large or doesn't parse throws
// platform::SystemError with one sentence.
std::optional<std::string> validateAgainstDtd(std::string_view xml, const platform::Files& files,
                                              const std::filesystem::path& dtd);
// The same against the DTD text `dtdText`, called `dtdName` in sentences.
std::optional<std::string> validateAgainstDtd(std::string_view xml, std::string_view dtdText, std::string_view dtdName);

}  // namespace fw::interchange
