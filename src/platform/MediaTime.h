#pragma once
// The host's rational time: a signed 64-bit value over a 32-bit timescale,
// with flags for valid, indefinite and the two infinities. Positions are never
// carried as floating point; arithmetic is exact wherever the result fits.
#include <cstdint>

namespace fw::platform {

struct MediaTime {
    enum Flags : std::uint32_t {
        kValid = 1u << 0,
        kHasBeenRounded = 1u << 1,
        kPositiveInfinity = 1u << 2,
        kNegativeInfinity = 1u << 3,
        kIndefinite = 1u << 4,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;  // a default time is invalid

    static constexpr std::int32_t kMaxTimescale = 0x7fffffff;

    // value/timescale seconds; invalid unless timescale > 0.
    static MediaTime make(std::int64_t value, std::int32_t timescale) {
        MediaTime t;
        if (timescale > 0) t = MediaTime{value, timescale, kValid};
        return t;
    }
    static MediaTime zero() { return make(0, 1); }
    static MediaTime invalid() { return {}; }
    static MediaTime indefinite() { return {0, 0, kValid | kIndefinite}; }
    static MediaTime positiveInfinity() { return {0, 0, kValid | kPositiveInfinity}; }
    static MediaTime negativeInfinity() { return {0, 0, kValid | kNegativeInfinity}; }
    // `seconds` at `timescale`, rounded to the nearest value (half away from
    // zero); infinities for results beyond the value range, invalid for NaN.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);

    // A number needs a positive timescale: a time marked valid without one
    // (only a hand-built one can be) is not valid.
    bool valid() const {
        return (flags & kValid) != 0 && (timescale > 0 || (flags & (kIndefinite | kPositiveInfinity | kNegativeInfinity)) != 0);
    }
    bool indefiniteTime() const { return valid() && (flags & kIndefinite) != 0; }
    bool infinite() const { return valid() && (flags & (kPositiveInfinity | kNegativeInfinity)) != 0; }
    // Valid and neither indefinite nor infinite.
    bool numeric() const { return valid() && (flags & (kIndefinite | kPositiveInfinity | kNegativeInfinity)) == 0; }
};

// Seconds for the page: value / timescale when the time is numeric, else 0.
double secs(const MediaTime& t);

// Exact sum. Different timescales meet at their least common multiple; when
// that does not fit 32 bits the reduced exact sum is used if it fits, else the
// sum is rounded to the largest timescale (and marked rounded). A sum beyond
// the 64-bit value range is an infinity. Invalid with an invalid operand,
// indefinite with an indefinite one; opposite infinities give invalid.
MediaTime operator+(const MediaTime& a, const MediaTime& b);
MediaTime operator-(const MediaTime& a);
inline MediaTime operator-(const MediaTime& a, const MediaTime& b) { return a + (-b); }

// `t` times `n`, exact at t's timescale when the value fits; otherwise the
// reduced exact product if that fits, else an infinity of the product's sign.
MediaTime operator*(const MediaTime& t, std::int32_t n);

// Orders numeric times by the instant they stand for (timescales may differ);
// negative infinity < numbers < positive infinity. Times that are not both
// comparable (invalid, indefinite) compare equal to nothing: use `comparable`.
bool comparable(const MediaTime& a, const MediaTime& b);
int compare(const MediaTime& a, const MediaTime& b);
// Same instant (3600/1 and 108000000/30000 are the same instant).
inline bool sameInstant(const MediaTime& a, const MediaTime& b) { return comparable(a, b) && compare(a, b) == 0; }

// Whole steps of `step` in `t` (floor), for numeric times with a positive step.
std::int64_t wholeSteps(const MediaTime& t, const MediaTime& step);

struct TimeRange {
    MediaTime start;
    MediaTime duration;
};

}  // namespace fw::platform
