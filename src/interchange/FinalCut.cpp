/*
 * Finds the bundle from two sources in turn; a missing host, host object, running copy or bundle
 * path just leads on to the next source.
 */
#include "interchange/FinalCut.h"

namespace fw::interchange {

std::optional<std::filesystem::path> finalCut(platform::Platform& platform) {
    platform::Workspace& workspace = *platform.workspace;
    // The hosting application first, whichever edition and wherever it is.
    if (platform.host) {
        auto object = platform.host->hostObject();
        if (platform::Host* host = object ? object->asHost() : nullptr) {
            auto running = workspace.runningApplications(host->bundleIdentifier());
            // Only the first running match is considered, even when several copies run.
            if (!running.empty() && running.front().bundle) return running.front().bundle;
        }
    }
    for (const char* identifier : kFinalCutIdentifiers)
        if (auto bundle = workspace.applicationFor(identifier)) return bundle;
    return std::nullopt;
}

}  // namespace fw::interchange
