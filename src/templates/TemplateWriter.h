#pragma once
// `saveTemplate`: installs a Motion template the page composed (its OZML
// document, pictures and clips, thumbnails) in the user's Motion Templates
// folder, never over an existing one, and has Final Cut look at its template
// folders again a little later.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {
class Native;
}

namespace fw::templates {

using namespace std::chrono_literals;

// The document text: at most this many user-perceived characters.
inline constexpr std::size_t kMaxDocumentCharacters = 20'971'519;
// Media items beyond the first 24 are ignored.
inline constexpr std::size_t kMaxMediaItems = 24;
// One media item's decoded Base64 contents; one thumbnail's.
inline constexpr std::size_t kMaxMediaBytes = 62'914'559;
inline constexpr std::size_t kMaxThumbnailBytes = 4'194'303;
// The category of a template saved without one.
inline constexpr const char* kDefaultCategory = "Framewick";
// Final Cut is refreshed this long after a template is written.
inline constexpr auto kRefreshDelay = 3200ms;

// The twelve extensions (lower case) a media file's name may carry.
bool isMediaExtension(std::string_view lowerExtension);

// The bytes of the standard Base64 `text` (strict: see base64Decode) when they
// are at most `limit`; their number is judged from the text's length before
// anything is decoded.
std::optional<std::string> decodeAtMost(std::string_view text, std::size_t limit);

// Answers {"path", "uid", "name"}. The files are written on a worker thread.
Task<Json> saveTemplate(Native& native, const Json& args);

}  // namespace fw::templates
