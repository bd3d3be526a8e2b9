#pragma once
// The loudness envelope: root mean square levels of consecutive 16-sample
// windows of mono samples, windows running on across the pieces the samples
// arrive in.
#include <cstddef>
#include <string>

namespace fw::media {

class Envelope {
public:
    static constexpr int kWindow = 16;

    void add(const float* samples, std::size_t n);
    // Closes a last, shorter window (averaged over its own length) and gives
    // the levels as little-endian 32-bit floats.
    std::string finish();
    std::size_t count() const { return points_.size() / 4 + (filled_ ? 1 : 0); }

private:
    void push(float level);
    double sum_ = 0;
    int filled_ = 0;
    std::string points_;
};

}  // namespace fw::media
