#pragma once
// The page's HTTP calls: request and stream never fail towards the page
// (problems come back inside the result); download and upload do.
#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {
class Native;
}

namespace fw::net {

// Largest file `upload` sends: 95 MiB.
inline constexpr std::uint64_t kUploadLimit = 99'614'720;
// `stream` collects a non-200 body until it holds this many characters.
inline constexpr std::size_t kCollectChars = 4'001;

// {"status", "text"} with the whole body; {"status": 0, "text": "", "error"} on failure.
Task<Json> request(Native& n, const Json& args);
// One "line" event {"id", "text"} per line of a 200 answer as it arrives,
// then {"status": 200, "text": ""}; other answers give their lines joined.
Task<Json> stream(Native& n, const Json& args);
// {"path"} of the answer saved in the product folder (or its "folder").
Task<Json> download(Native& n, const Json& args);
// {"status", "text", "type"} after a PUT of the file at "path".
Task<Json> upload(Native& n, const Json& args);

}  // namespace fw::net
