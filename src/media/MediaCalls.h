#pragma once
// The media calls: a clip's description (`media`), one frame as JPEG
// (`frame`), the loudness envelope of its sound (`envelope`), a picture's size
// and scaled copy (`picture`) and storing a picture the page made
// (`saveImage`). Reading and decoding wait for the worker pool, so the page
// stays live and several calls can run at once.
#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {
class Native;
}

namespace fw::media {

// Largest decoded picture `saveImage` stores (one byte less than 40 MiB).
inline constexpr std::size_t kMaxSavedImageBytes = 41'943'039;
// Largest picture file `picture` reads (one byte less than 256 MiB).
inline constexpr std::uint64_t kMaxPictureFileBytes = 268'435'455;

// The memory all decoding of pictures and frames shares (1 GiB): each decode
// reckons what it needs first and waits for room; one that needs more than
// all of it is refused.
inline constexpr std::uint64_t kDecodingMemory = std::uint64_t(1) << 30;

Task<Json> mediaCall(Native& n, const Json& args);
Task<Json> frame(Native& n, const Json& args);
Task<Json> envelope(Native& n, const Json& args);
Task<Json> picture(Native& n, const Json& args);
Task<Json> saveImage(Native& n, const Json& args);

}  // namespace fw::media
