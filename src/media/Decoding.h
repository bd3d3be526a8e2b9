#pragma once
// What the media calls do with an open file, away from the main thread:
// describing it, taking one frame, reducing its sound to an envelope. Each
// throws SystemError (or Fail) with a sentence for the user.
#include <cstdint>
#include <optional>
#include <string>

#include "media/Images.h"

namespace fw::media {

class Input;

struct Description {
    double duration = 0;  // seconds; 0 when unknown
    bool video = false, audio = false;
    long width = 0, height = 0;  // display size, with "video"
    double fps = 0;              // nominal rate, single precision widened
};
Description describe(Input& in);

// The frame shown at `seconds` exactly (the last frame that starts at or
// before it), turned as players show it and scaled down to fit `bound` ×
// `bound` with its proportions kept.
Rgb frameAt(Input& in, double seconds, int bound);

// The memory `frameAt` takes at most for the file's first video stream at
// `bound`: the frames its decoder holds (references and one a thread), the
// scaled and turned copies and the JPEG. Throws like frameAt when the file
// has no pictures.
std::uint64_t frameMemory(Input& in, int bound);

// A stretch of the sound in units of 1/48000 second.
struct Span {
    std::int64_t start = 0, length = 0;
};
// The envelope of the first sound track (all of it, or `span` of it), as
// little-endian floats; `count` gets the number of levels. No sound: empty.
// Long sound is decoded in `parts` parts side by side on the worker pool (0:
// one per core), giving the levels one pass gives.
std::string envelopeOf(Input& in, std::optional<Span> span, std::size_t& count, std::size_t parts = 0);

}  // namespace fw::media
