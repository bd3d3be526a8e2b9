#pragma once
// Where Final Cut is: the application bundle of the Final Cut that hosts the
// panel, or of an installed one.
#include <filesystem>
#include <optional>

#include "platform/Platform.h"

namespace fw::interchange {

// The bundle identifiers of the Final Cut editions, in the order they are tried
// when the hosting application cannot be used.
inline constexpr const char* kFinalCutIdentifiers[] = {"com.apple.FinalCutApp", "com.apple.FinalCut",
                                                       "com.apple.FinalCutTrial"};

// The bundle of the running application whose identifier the host reports;
// else the first of kFinalCutIdentifiers the workspace knows. Nothing when
// neither gives one. Main thread; never fails.
std::optional<std::filesystem::path> finalCut(platform::Platform& platform);

}  // namespace fw::interchange
