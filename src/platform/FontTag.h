#pragma once
// A font table's four-character tag as the big-endian number font files hold.
#include <cstdint>

namespace fw::platform {

constexpr std::uint32_t tag(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint32_t(std::uint8_t(t[3]));
}

}  // namespace fw::platform
