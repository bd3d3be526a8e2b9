#pragma once
#include <optional>
#include <string_view>

namespace fw::platform {

// User defaults: small settings the user can change outside the program.
class Defaults {
public:
    virtual ~Defaults() = default;
    // A Boolean default; nothing when it is absent or not a Boolean.
    virtual std::optional<bool> flag(std::string_view key) const = 0;
    // The same, false when it is absent or not a Boolean.
    bool boolean(std::string_view key) const { return flag(key).value_or(false); }
};

}  // namespace fw::platform
