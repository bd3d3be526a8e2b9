// `media`'s description of arbitrary bytes: FFmpeg's demuxers through the
// program's reader, the packet probe that decodes nothing, the size read from
// a picture decoder's header. Whatever the bytes: a sentence or a description
// with a finite duration and sizes that are not negative.
#include <cmath>

#include "MediaFuzz.h"
#include "media/Decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fw::fuzz::onInput(data, size, [](fw::media::Input& in) {
        fw::media::Description d = fw::media::describe(in);
        fw::fuzz::check(std::isfinite(d.duration) && d.duration >= 0);
        fw::fuzz::check(d.width >= 0 && d.height >= 0 && std::isfinite(d.fps) && d.fps >= 0);
        fw::fuzz::check(d.video || (d.width == 0 && d.height == 0));
    });
    return 0;
}
