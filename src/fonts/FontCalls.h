#pragma once
// The page's font calls: `fontName` finds an installed face by family,
// PostScript or full name; `fontData` hands a face over as a rebuilt font file.
#include <memory>
#include <string>

#include "bridge/Json.h"
#include "bridge/Task.h"
#include "fonts/FontFile.h"
#include "platform/Fonts.h"

namespace fw {
class Native;
}

namespace fw::fonts {

// The most table bytes a rebuilt file carries (each table rounded up to a
// multiple of 4): one less than 40 MiB.
inline constexpr std::uint64_t kMaxTableBytes = 41'943'039;
// How far a variable face may sit from an axis's default and still count as
// the default instance.
inline constexpr double kAxisTolerance = 0.001;

// {"name", "family", "installed"} for "font" (family, PostScript or full
// name) and the optional "face" (style) within the family. Never fails.
Task<Json> fontName(Native& n, const Json& args);
// {"name": PostScript name, "b64": the rebuilt font file} for the face named
// "name" (PostScript or full name).
Task<Json> fontData(Native& n, const Json& args);

// What `fontName` answers for the trimmed texts, looked up in `fonts`.
Json resolveName(const platform::Fonts& fonts, const std::string& font, const std::string& face);
// What `fontData` answers for the trimmed name, or the Fail it throws.
Json faceData(const platform::Fonts& fonts, const std::string& name);
// The rebuilt font file of `face`; throws Fail with the sentence for
// `name` (the name the page gave) when the face can't be handed over.
FontBytes rebuild(platform::FontFace& face, const std::string& name);
// The same file as its Base64 text, made without holding the file itself.
std::string rebuildBase64(platform::FontFace& face, const std::string& name);

}  // namespace fw::fonts
