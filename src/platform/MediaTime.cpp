/*
 * Does rational time arithmetic in 128-bit integers, so intermediate products need no rounding.
 * The operators first settle invalid, indefinite and infinite operands through the flags, then
 * pass an exact fraction to one shared routine that turns it back into a 64-bit value over a
 * 32-bit timescale. Comparison and step counting cross-multiply instead and build no new time.
 */
#include "platform/MediaTime.h"

#include <cmath>
#include <limits>

namespace fw::platform {
namespace {

using i128 = __int128;

constexpr i128 kMaxValue = std::numeric_limits<std::int64_t>::max();
constexpr i128 kMinValue = std::numeric_limits<std::int64_t>::min();

i128 abs128(i128 x) { return x < 0 ? -x : x; }

// Euclid's algorithm on absolute values, so the result is never negative. With a zero numerator it
// returns the denominator, which reduces zero to 0/1.
i128 gcd128(i128 a, i128 b) {
    a = abs128(a);
    b = abs128(b);
    while (b != 0) {
        i128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Nearest integer to n/d (d > 0), halves away from zero.
i128 roundedQuotient(i128 n, i128 d) {
    // Division truncates toward zero, so half the divisor is added with n's sign first: 7/2 gives
    // 16/4 = 4, and -7/2 gives -16/4 = -4.
    i128 twice = 2 * n + (n < 0 ? -d : d);
    return twice / (2 * d);
}

bool fitsValue(i128 v) { return v >= kMinValue && v <= kMaxValue; }

MediaTime infinityOfSign(i128 sign) {
    return sign < 0 ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
}

// The time num/den (den > 0): exact when it fits as it is or reduced, else
// rounded to the largest timescale, else an infinity.
MediaTime fromRational(i128 num, i128 den, std::uint32_t extraFlags) {
    // A fraction that already fits keeps its timescale: 1/2 + 1/2 stays 2/2 rather than becoming
    // 1/1.
    if (den <= MediaTime::kMaxTimescale && fitsValue(num)) {
        MediaTime t = MediaTime::make(static_cast<std::int64_t>(num), static_cast<std::int32_t>(den));
        t.flags |= extraFlags;
        return t;
    }
    if (i128 g = gcd128(num, den); g > 1) {
        num /= g;
        den /= g;
        if (den <= MediaTime::kMaxTimescale && fitsValue(num)) {
            MediaTime t = MediaTime::make(static_cast<std::int64_t>(num), static_cast<std::int32_t>(den));
            t.flags |= extraFlags;
            return t;
        }
    }
    if (den > MediaTime::kMaxTimescale) {
        // Sums of two 64-bit values over 32-bit timescales stay below 2^96,
        // so scaling by a 31-bit timescale cannot overflow 128 bits.
        if (abs128(num) < (i128(1) << 95)) {
            // The bound on num also leaves room for the doubling inside roundedQuotient.
            i128 v = roundedQuotient(num * MediaTime::kMaxTimescale, den);
            if (fitsValue(v)) {
                MediaTime t = MediaTime::make(static_cast<std::int64_t>(v), MediaTime::kMaxTimescale);
                t.flags |= extraFlags | MediaTime::kHasBeenRounded;
                return t;
            }
        }
    }
    // Zero never gets here, since it always fits once reduced, so num has a real sign.
    return infinityOfSign(num);
}

int infinitySign(const MediaTime& t) {
    if (t.flags & MediaTime::kPositiveInfinity) return 1;
    if (t.flags & MediaTime::kNegativeInfinity) return -1;
    return 0;
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (timescale <= 0 || std::isnan(seconds)) return invalid();
    double v = std::round(seconds * timescale);
    // As a double this limit is 2^63, one past the largest value, hence >=. The lower limit,
    // -2^63, is itself a valid value, hence the strict <.
    if (v >= 9223372036854775807.0) return positiveInfinity();
    if (v < -9223372036854775808.0) return negativeInfinity();
    return make(static_cast<std::int64_t>(v), timescale);
}

double secs(const MediaTime& t) {
    if (!t.numeric()) return 0;
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
    if (!a.valid() || !b.valid()) return MediaTime::invalid();
    if (a.indefiniteTime() || b.indefiniteTime()) return MediaTime::indefinite();
    int ia = infinitySign(a), ib = infinitySign(b);
    if (ia && ib) return ia == ib ? a : MediaTime::invalid();
    if (ia) return a;
    if (ib) return b;
    std::uint32_t rounded = (a.flags | b.flags) & MediaTime::kHasBeenRounded;
    i128 ta = a.timescale, tb = b.timescale;
    // Dividing before multiplying gives the least common multiple: 24000 and 30000 share 6000, so
    // they meet at 120000, with factors 5 and 4.
    i128 l = ta / gcd128(ta, tb) * tb;
    i128 num = i128(a.value) * (l / ta) + i128(b.value) * (l / tb);
    return fromRational(num, l, rounded);
}

MediaTime operator-(const MediaTime& a) {
    if (!a.valid() || a.indefiniteTime()) return a;
    if (int s = infinitySign(a)) return s > 0 ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
    // Widening comes before negating because the smallest 64-bit value has no 64-bit opposite;
    // over timescale 1 it becomes positive infinity.
    return fromRational(-i128(a.value), a.timescale, a.flags & MediaTime::kHasBeenRounded);
}

MediaTime operator*(const MediaTime& t, std::int32_t n) {
    if (!t.valid() || t.indefiniteTime()) return t;
    if (int s = infinitySign(t)) {
        if (n == 0) return MediaTime::invalid();
        return (s > 0) == (n > 0) ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    }
    return fromRational(i128(t.value) * n, t.timescale, t.flags & MediaTime::kHasBeenRounded);
}

bool comparable(const MediaTime& a, const MediaTime& b) {
    return a.valid() && b.valid() && !a.indefiniteTime() && !b.indefiniteTime();
}

int compare(const MediaTime& a, const MediaTime& b) {
    // Check comparable() first: a default time has value and timescale 0, so both products below
    // vanish and it would equal any number.
    int ia = infinitySign(a), ib = infinitySign(b);
    if (ia || ib) return ia == ib ? 0 : (ia < ib ? -1 : 1);
    i128 l = i128(a.value) * b.timescale, r = i128(b.value) * a.timescale;
    return l < r ? -1 : (l > r ? 1 : 0);
}

std::int64_t wholeSteps(const MediaTime& t, const MediaTime& step) {
    if (!t.numeric() || !step.numeric() || step.value <= 0) return 0;
    i128 n = i128(t.value) * step.timescale;
    i128 d = i128(step.value) * t.timescale;
    i128 q = n / d;
    // Division truncated toward zero, so an inexact negative quotient moves down one: -1/30 in
    // steps of 1/24 is -24/30, giving 0 and then -1.
    if ((n % d != 0) && (n < 0)) --q;  // floor
    // Counts beyond 64 bits stop at the nearest limit instead of wrapping.
    if (q > kMaxValue) return std::numeric_limits<std::int64_t>::max();
    if (q < kMinValue) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(q);
}

}  // namespace fw::platform
