// The envelope of arbitrary bytes' first sound track: decoding, the
// resampler fed a chunk at a time, edit-list trimming, seeking and the parts
// decoded side by side (three parts asked for). The first byte picks where a
// stretch of at most a minute starts, so an input can't ask for hours of
// levels. Whatever the bytes: a sentence, or `count` levels in 4 × count
// bytes, each finite and not negative, no more than the stretch holds.
#include <cmath>
#include <cstring>

#include "MediaFuzz.h"
#include "media/Decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const fw::media::Span span{std::int64_t(data[0]) * 48000 / 4, 60 * 48000};
    fw::fuzz::onInput(data + 1, size - 1, [&](fw::media::Input& in) {
        std::size_t count = 0;
        std::string points = fw::media::envelopeOf(in, span, count, 3);
        fw::fuzz::check(points.size() == 4 * count && count <= 60'000);
        for (std::size_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, points.data() + 4 * i, 4);  // little-endian here
            fw::fuzz::check(std::isfinite(v) && v >= 0);
        }
    });
    return 0;
}
