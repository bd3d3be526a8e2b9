#pragma once
#include <string_view>

namespace fw::platform {

// User defaults: small settings the user can change outside the program.
class Defaults {
public:
    virtual ~Defaults() = default;
    // A Boolean default; false when it is absent or not a Boolean.
    virtual bool boolean(std::string_view key) const = 0;
};

}  // namespace fw::platform
