#include "media/Envelope.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace fw::media {

void Envelope::push(float level) {
    auto bits = std::bit_cast<std::uint32_t>(level);
    char le[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
                  static_cast<char>(bits >> 24)};
    points_.append(le, 4);
}

void Envelope::add(const float* samples, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // What isn't a number (a damaged float file's) counts as silence; in
        // double precision the squares of the largest floats stay finite, so
        // every level does.
        double s = std::isfinite(samples[i]) ? samples[i] : 0.0;
        sum_ += s * s;
        if (++filled_ == kWindow) {
            push(static_cast<float>(std::sqrt(sum_ * 0.0625)));
            sum_ = 0;
            filled_ = 0;
        }
    }
}

std::string Envelope::finish() {
    if (filled_) push(static_cast<float>(std::sqrt(sum_ / filled_)));
    sum_ = 0;
    filled_ = 0;
    return std::move(points_);
}

}  // namespace fw::media
