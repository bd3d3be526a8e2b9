#pragma once
// `validate`: checks an FCPXML document against the DTD that the Final Cut
// found on this machine carries for the document's format version.
#include <filesystem>
#include <string>

#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {
class Native;
}

namespace fw::interchange {

// Where a Final Cut bundle keeps the DTD for the version token "1_11".
std::filesystem::path dtdLocation(const std::filesystem::path& finalCutBundle, const std::string& token);

// {"errors": []} when valid; {"errors": [sentence]} when not (or not FCPXML);
// {"errors": [], "skipped": sentence} when no Final Cut or no rules for that
// version were found. A document that is not well-formed, or rules that cannot
// be read, fail the call with the parser's sentence. Parsing runs on a worker.
Task<Json> validate(Native& native, const Json& args);

}  // namespace fw::interchange
