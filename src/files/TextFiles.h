#pragma once
// Calls for the page's private texts and for reading Final Cut XML files.
#include "bridge/Json.h"

namespace fw {
class Native;
}

namespace fw::files {

// Largest Final Cut XML text `readText` reads, in bytes (80 MiB).
inline constexpr std::uint64_t kMaxXmlBytes = 83'886'080;

Json saveText(Native& n, const Json& args);
Json loadText(Native& n, const Json& args);
Json readText(Native& n, const Json& args);

}  // namespace fw::files
