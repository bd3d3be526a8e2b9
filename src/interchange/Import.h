#pragma once
// Handing work to the running Final Cut: `importXML` gives it an FCPXML
// document to import, and `refreshFinalCut` makes it notice files written
// behind its back (templates), which it looks for when it becomes the active
// application again.
#include <chrono>
#include <filesystem>
#include <optional>

#include "bridge/Json.h"
#include "bridge/Task.h"
#include "platform/Platform.h"

namespace fw {
class Native;
}

namespace fw::interchange {

using namespace std::chrono_literals;

// Final Cut counts as having looked at its templates when it became active
// more than this long after the last template write.
inline constexpr auto kReadMargin = 2500ms;
// The least time from the last template write to bringing Final Cut forward.
inline constexpr auto kWriteSettle = 3000ms;
// The least time from Final Cut's last activation to the end of a refresh.
inline constexpr auto kActivationSettle = 3000ms;
// Waiting for Final Cut's next activation: a look every 100 ms, 60 at most.
inline constexpr auto kPollInterval = 100ms;
inline constexpr int kPollLimit = 60;

inline constexpr const char* kHandBackMarker = ".hand-back";
inline constexpr const char* kHandBackArgument = "--hand-back-to";
inline constexpr const char* kDefaultFinalCutIdentifier = "com.apple.FinalCutApp";

// True when no template has been written, or Final Cut became active more
// than kReadMargin after the last write. Main thread.
bool readSinceWrite();

// The application bundle three levels above the panel's own bundle, when it is
// one (its name ends in ".app").
std::optional<std::filesystem::path> containingApplication(const std::filesystem::path& panelBundle);

// Brings Final Cut (the bundle `app`) to the front, or, when it already is
// in front, hands the activation to the containing application and back;
// then waits for Final Cut's next activation and lets it settle. With
// `onlyIfInFront`, does nothing unless Final Cut is in front. Never fails;
// waits on the main queue, never blocking it.
Task<void> refreshFinalCut(platform::Platform& platform, std::filesystem::path app, bool onlyIfInFront);

// `importXML`: saves the page's FCPXML text under Movies/Framewick
// ("Versions", or "Takes" when a folder is named) or takes a document saved
// there earlier ("path"), refreshes Final Cut first when a template was
// written in this process, and opens the document with Final Cut.
// Answers {"path"}; a failure Final Cut reports later is the event
// "importfailed" {"path", "error"}.
Task<Json> importXML(Native& native, const Json& args);

}  // namespace fw::interchange
