#pragma once
// Template documents already on this computer: `readTemplate` reads one,
// from Final Cut's own templates first, then from the user's Motion Templates
// folder; `openInMotion` opens one from a Motion Templates folder in Motion.
#include <cstdint>

#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {
class Native;
}

namespace fw::templates {

// Final Cut's own templates, inside its application bundle.
inline constexpr const char* kBuiltInRoot =
    "Contents/PlugIns/MediaProviders/MotionEffect.fxp/Contents/Resources/PETemplates.localized";
// Motion's bundle identifiers, in the order they are tried.
inline constexpr const char* kMotionIdentifiers[] = {"com.apple.motionappApp", "com.apple.motionapp"};
// The largest template document `readTemplate` reads (256 MiB).
inline constexpr std::uint64_t kMaxTemplateBytes = 268'435'456;

// {"rel"}: the document's text.
Task<Json> readTemplate(Native& native, const Json& args);
// {"path"}: true once Motion has been asked to open the document.
Task<Json> openInMotion(Native& native, const Json& args);

}  // namespace fw::templates
