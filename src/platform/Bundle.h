#pragma once
// What the program knows about itself and the system it runs on.
#include <filesystem>
#include <optional>
#include <string>

namespace fw::platform {

class Bundle {
public:
    virtual ~Bundle() = default;
    // The short version ("0.1.0"), when the program carries one.
    virtual std::optional<std::string> shortVersion() const = 0;
    // The build number, when the program carries one.
    virtual std::optional<std::string> buildNumber() const = 0;
    // The operating system's human-readable version text.
    virtual std::string osVersionText() const = 0;
    // A folder resource shipped with the program ("web"), if present.
    virtual std::optional<std::filesystem::path> resource(const std::string& name) const = 0;
    // The program's own bundle folder (the panel's extension bundle, which an
    // application bundle may contain three levels up); empty when unknown.
    virtual std::filesystem::path location() const { return {}; }
};

}  // namespace fw::platform
