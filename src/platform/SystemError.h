#pragma once
#include <stdexcept>
#include <string>

namespace fw::platform {

// An error of a system service, carrying the platform's own sentence for it
// (what the page shows when a call lets it through).
class SystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace fw::platform
