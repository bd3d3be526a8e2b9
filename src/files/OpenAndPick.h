#pragma once
// Reaching the user's files through the desktop's own interface: `pickFile`
// (the open dialog) and `openFile` (an installer package or disk image handed
// to its default application).
#include <optional>
#include <string>
#include <vector>

#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {
class Native;
}

namespace fw::files {

Task<Json> pickFile(Native& n, const Json& args);
Task<Json> openFile(Native& n, const Json& args);

// The extensions of `kinds` the dialog is narrowed to: a list of texts only,
// each a usable extension; none (any file) otherwise.
std::vector<std::string> pickKinds(const Json* kinds);

inline constexpr const char* kCantOpenSentence = "That file can't be opened from here.";
// Why `pickFile` answers {} outside the panel, said on standard error.
inline constexpr const char* kNoDialogSentence = "Files can only be chosen in the Framewick panel.";

}  // namespace fw::files
