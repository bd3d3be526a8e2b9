#pragma once
// The one place where a path the page sends becomes a file location. Every
// call that takes a path from the page goes through it.
#include <filesystem>
#include <optional>
#include <string_view>

namespace fw::files {

// The location named by the page's `text`, used as it stands (no "~"
// expansion; a relative path is relative to the working folder). Nothing can
// exist at a path that holds NUL, since the system would see only the part
// before it, so such a path names no location, and neither does the empty one.
std::optional<std::filesystem::path> pageLocation(std::string_view text);

}  // namespace fw::files
