/*
 * Checks MediaTime, a value over a timescale with flags, through its sums, products, conversion to
 * and from seconds, and floored division into steps. Exact results are compared by value and
 * timescale, or with sameInstant where the fraction may come out reduced. Other results are told
 * apart by their flags: rounded, infinite, indefinite or invalid. The tests build their own times,
 * so they share no state and can run in whatever order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/MediaTime.h"

using fw::platform::MediaTime;
using fw::platform::sameInstant;
using fw::platform::secs;

namespace {
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
}

TEST(MediaTime, SumsMeetAtTheLeastCommonTimescale) {
    // The product binds first and stays at 2500, giving 2600/2500. The 3600 seconds become
    // 9000000/2500, so the sum is 9002600/2500, or 3601.04 s, which is also 90026/25.
    MediaTime sum = MediaTime::make(3600, 1) + MediaTime::make(100, 2500) * 26;
    EXPECT_EQ(sum.timescale, 2500);
    EXPECT_EQ(sum.value, 3600 * 2500 + 2600);
    EXPECT_TRUE(sameInstant(sum, MediaTime::make(90026, 25)));
    EXPECT_EQ(sum.flags & MediaTime::kHasBeenRounded, 0u);

    MediaTime mixed = MediaTime::make(1, 24) + MediaTime::make(1001, 30000);
    EXPECT_EQ(mixed.timescale, 30000);
    EXPECT_EQ(mixed.value, 1250 + 1001);
    // Neither timescale divides the other, so both terms move to 600: 1/24 is 25/600 and 1/25 is
    // 24/600.
    MediaTime coprime = MediaTime::make(1, 24) + MediaTime::make(1, 25);
    EXPECT_EQ(coprime.timescale, 600);
    EXPECT_EQ(coprime.value, 25 + 24);
}

TEST(MediaTime, SumsThatDoNotFitAreReducedRoundedOrInfinite) {
    // The common timescale of two large coprime timescales does not fit 32 bits.
    MediaTime a = MediaTime::make(1, 2147483647), b = MediaTime::make(1, 2147483646);
    MediaTime r = a + b;
    EXPECT_TRUE(r.numeric());
    EXPECT_EQ(r.timescale, MediaTime::kMaxTimescale);
    EXPECT_NE(r.flags & MediaTime::kHasBeenRounded, 0u);
    // The exact sum lies just above 2/2147483647, so the nearest whole value is 2 and the rounded
    // flag has to tell of the lost remainder.
    EXPECT_EQ(r.value, 2);

    // Exact after reduction: 1/2000000000 + 1/2000000000 * 3 = 1/500000000.
    MediaTime q = MediaTime::make(1, 2000000000) + MediaTime::make(3, 2000000000);
    EXPECT_EQ(q.flags & MediaTime::kHasBeenRounded, 0u);
    EXPECT_TRUE(sameInstant(q, MediaTime::make(1, 500000000)));

    EXPECT_TRUE((MediaTime::make(kMax64, 1) + MediaTime::make(1, 1)).flags & MediaTime::kPositiveInfinity);
    // This is one below the smallest 64-bit value; adding -1 instead of -2 would land exactly on
    // it and still fit.
    EXPECT_TRUE((MediaTime::make(-kMax64, 1) + MediaTime::make(-2, 1)).flags & MediaTime::kNegativeInfinity);
}

TEST(MediaTime, SpecialTimesInSums) {
    const MediaTime n = MediaTime::make(5, 1);
    // Invalid plus a number stays invalid, indefinite wins over infinity, infinity wins over a
    // number, and opposite infinities leave no valid time.
    struct Case {
        MediaTime a, b;
        bool valid, indefinite;
        std::uint32_t infinity;
    } cases[] = {
        {MediaTime::invalid(), n, false, false, 0},
        {MediaTime::indefinite(), n, true, true, 0},
        {MediaTime::indefinite(), MediaTime::positiveInfinity(), true, true, 0},
        {MediaTime::positiveInfinity(), n, true, false, MediaTime::kPositiveInfinity},
        {n, MediaTime::negativeInfinity(), true, false, MediaTime::kNegativeInfinity},
        {MediaTime::positiveInfinity(), MediaTime::negativeInfinity(), false, false, 0},
        // Marked valid by hand but without a timescale: no number, no division by zero.
        {MediaTime{7, 0, MediaTime::kValid}, n, false, false, 0},
        {n, MediaTime{7, -3, MediaTime::kValid}, false, false, 0},
    };
    for (const auto& c : cases) {
        MediaTime r = c.a + c.b;
        EXPECT_EQ(r.valid(), c.valid);
        EXPECT_EQ(r.indefiniteTime(), c.indefinite);
        EXPECT_EQ(r.flags & (MediaTime::kPositiveInfinity | MediaTime::kNegativeInfinity), c.infinity);
        // No row gives a numeric sum, so the seconds are 0 even where the sum is valid. A 0 from
        // secs alone doesn't prove a time of zero.
        EXPECT_EQ(secs(r), 0);
    }
}

TEST(MediaTime, ProductsAreExactOrInfinite) {
    MediaTime d = MediaTime::make(1001, 30000);
    MediaTime p = d * 107892;
    EXPECT_EQ(p.timescale, 30000);
    EXPECT_EQ(p.value, 1001LL * 107892);
    EXPECT_TRUE((MediaTime::make(kMax64 / 2 + 1, 1) * 2).flags & MediaTime::kPositiveInfinity);
    EXPECT_TRUE((MediaTime::make(kMax64 / 2 + 2, 1) * -2).flags & MediaTime::kNegativeInfinity);
    // The signed range is lopsided: 2^62 times -2 is -2^63, which fits, while 2^62 times 2 above
    // is one past the maximum.
    EXPECT_EQ((MediaTime::make(kMax64 / 2 + 1, 1) * -2).value, std::numeric_limits<std::int64_t>::min());
    // 2^61/4 times 4 overflows at timescale 4 but fits reduced, as 2^61/1.
    MediaTime big = MediaTime::make(std::int64_t(1) << 61, 4) * 4;
    EXPECT_TRUE(big.numeric());
    EXPECT_TRUE(sameInstant(big, MediaTime::make(std::int64_t(1) << 61, 1)));
    EXPECT_FALSE((MediaTime::invalid() * 3).valid());
    EXPECT_FALSE((MediaTime::positiveInfinity() * 0).valid());
}

TEST(MediaTime, SecondsOnlyForNumericTimes) {
    EXPECT_DOUBLE_EQ(secs(MediaTime::make(1001, 30000)), 1001.0 / 30000.0);
    EXPECT_EQ(secs(MediaTime::make(5, 0)), 0);  // a zero timescale is not a time
    EXPECT_EQ(secs(MediaTime::indefinite()), 0);
    EXPECT_EQ(secs(MediaTime::negativeInfinity()), 0);
    EXPECT_EQ(MediaTime::fromSeconds(1.5, 600000).value, 900000);
    EXPECT_FALSE(MediaTime::fromSeconds(std::numeric_limits<double>::quiet_NaN(), 600000).valid());
    EXPECT_TRUE(MediaTime::fromSeconds(1e300, 600000).infinite());
}

TEST(MediaTime, WholeStepsFloor) {
    MediaTime d = MediaTime::make(1, 25);
    EXPECT_EQ(fw::platform::wholeSteps(MediaTime::make(104, 100), d), 26);
    // -0.01 s over 0.04 s is -0.25 steps, which floors to -1; truncating toward zero would give 0.
    EXPECT_EQ(fw::platform::wholeSteps(MediaTime::make(-1, 100), d), -1);
    // A step of zero length gives 0 steps rather than a division by zero.
    EXPECT_EQ(fw::platform::wholeSteps(MediaTime::make(3, 1), MediaTime::make(0, 1)), 0);
}
