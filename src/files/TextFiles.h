#pragma once
// Calls for the page's private texts and for reading Final Cut XML files.
#include <filesystem>
#include <string>

#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {
class Native;
}

namespace fw::files {

// Largest Final Cut XML text, in bytes (80 MiB): what `readText` reads,
// `validate` checks and `importXML` saves.
inline constexpr std::uint64_t kMaxXmlBytes = 83'886'080;
inline constexpr const char* kXmlTooLargeSentence = "That XML is over 80 MB.";
// Largest private text (256 MiB): `saveText` refuses a larger one with
// kOwnTextTooLargeSentence, and `loadText` reads a larger file as null.
inline constexpr std::uint64_t kMaxOwnTextBytes = 268'435'456;
inline constexpr const char* kOwnTextTooLargeSentence = "That text is over 256 MB.";

// The system's sentence for a file that was read but isn't UTF-8 text.
std::string notUtf8Sentence(const std::filesystem::path& file);

// The reads wait for a worker thread, so a slow disk never holds up the page.
Json saveText(Native& n, const Json& args);
Task<Json> loadText(Native& n, const Json& args);
Task<Json> readText(Native& n, const Json& args);

}  // namespace fw::files
