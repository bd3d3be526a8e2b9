#pragma once
#include <chrono>
#include <cstdint>

namespace fw::platform {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    // Monotonic time, for intervals and "when did this last happen".
    virtual TimePoint now() const = 0;
    // Wall-clock time in seconds since 1970-01-01 UTC, with a fraction.
    virtual double unixSeconds() const = 0;
};

}  // namespace fw::platform
