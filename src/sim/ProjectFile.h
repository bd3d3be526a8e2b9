#pragma once
// What the simulated Final Cut opens: the projects of an FCPXML document with
// their sequence format and times, and the event and library around each.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MediaTime.h"

namespace fw::sim {

struct ContainerModel {
    std::string name;
    std::string uid;
    std::string url;  // libraries: their location as absolute URL text, or ""
};

struct ProjectModel {
    std::string name;
    std::string uid;
    platform::MediaTime start = platform::MediaTime::zero();
    platform::MediaTime duration = platform::MediaTime::zero();
    platform::MediaTime frameDuration;  // invalid when the format gives none
    int timecodeFormat = 0;             // 1: drop-frame
    std::optional<ContainerModel> event;
    std::optional<ContainerModel> library;
};

struct HostModel {
    std::vector<ProjectModel> projects;  // document order; never empty when loaded
};

// A project file that cannot be used; `what()` is one sentence for the user.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the projects of the FCPXML file `file`. The document is parsed
// without network access and without loading external entities or DTDs.
HostModel readProjectFile(const std::filesystem::path& file);

// An FCPXML time ("0s", "3600s", "1001/30000s") exactly; nothing when the
// text is not one.
std::optional<platform::MediaTime> parseFcpxmlTime(std::string_view text);

}  // namespace fw::sim
