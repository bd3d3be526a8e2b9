#pragma once
// Checking FCPXML against the rules (a DTD) that a Final Cut carries.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw::interchange {

// The format version of the first fcpxml start tag whose version attribute is
// double-quoted digits, a full stop and digits, as "<major>_<minor>" exactly as
// written (version 1.11 gives "1_11"); nothing when there is no such tag. The
// token holds only digits and one underscore.
std::optional<std::string> versionToken(std::string_view xml);

// Parses `xml` and validates it against the DTD in the file `dtd` (whatever
// DTD the document declares itself is not used). Nothing when it is valid,
// else the validator's sentence for the first violation. Throws
// platform::SystemError with the parser's sentence when the text is not
// well-formed, or when the DTD cannot be read or parsed. Blocks: run it on a worker.
std::optional<std::string> validateAgainstDtd(std::string_view xml, const std::filesystem::path& dtd);

}  // namespace fw::interchange
