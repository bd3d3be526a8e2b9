#pragma once
// The desktop: file browser, default applications.
#include <filesystem>
#include <functional>
#include <string>

namespace fw::platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Asks the file browser to show and select `item`; returns at once.
    virtual void reveal(const std::filesystem::path& item) = 0;
    // Opens `uri` with the user's default application for it (a web link in
    // the browser); returns at once. `done`, when given, later hears on the
    // main thread whether the desktop took the link.
    virtual void openUri(const std::string& uri, std::function<void(bool opened)> done) = 0;
    // True while a request handed to the desktop has not completed yet
    // (a command-line run waits for these before it exits).
    virtual bool busy() const { return false; }
};

}  // namespace fw::platform
