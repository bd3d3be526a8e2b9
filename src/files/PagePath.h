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

// The real location of `item` (links and ".." resolved) when it lies inside
// the real location of the folder `root`, not the folder itself; nullopt
// when it lies elsewhere or either is missing. A path may be written inside
// a folder and still name a place outside it: this is what is checked.
// May block on a slow disk.
std::optional<std::filesystem::path> realInside(const std::filesystem::path& item, const std::filesystem::path& root);

}  // namespace fw::files
