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

// Largest Final Cut XML text `readText` reads, in bytes (80 MiB).
inline constexpr std::uint64_t kMaxXmlBytes = 83'886'080;
// Largest private text `loadText` reads (256 MiB); a larger one reads as null.
inline constexpr std::uint64_t kMaxOwnTextBytes = 268'435'456;

// The system's sentence for a file that was read but isn't UTF-8 text.
std::string notUtf8Sentence(const std::filesystem::path& file);

// The reads wait for a worker thread, so a slow disk never holds up the page.
Json saveText(Native& n, const Json& args);
Task<Json> loadText(Native& n, const Json& args);
Task<Json> readText(Native& n, const Json& args);

}  // namespace fw::files
