#pragma once
// The desktop: file browser, default applications.
#include <filesystem>

namespace fw::platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Asks the file browser to show and select `item`; returns at once.
    virtual void reveal(const std::filesystem::path& item) = 0;
    // True while a request handed to the desktop has not completed yet
    // (a command-line run waits for these before it exits).
    virtual bool busy() const { return false; }
};

}  // namespace fw::platform
