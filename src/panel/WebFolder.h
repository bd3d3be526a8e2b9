#pragma once
// The page's own origin: "framewick://web/" serves exactly one folder (the
// program's "web" folder) and nothing outside it. A custom scheme rather than
// file:// because a file page granted file access could read every file the
// user can; this one can read the web folder and no more.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw::panel {

inline constexpr std::string_view kScheme = "framewick";
inline constexpr std::string_view kOrigin = "framewick://web";

// The page's address for `relative` inside the web folder ("panel/index.html").
std::string webUri(std::string_view relative);

// True for addresses of the web folder ("framewick://web/..."), the page's own origin.
bool isOwnUri(std::string_view uri);

// The file inside `root` that the URI path `path` (percent-encoded, as the
// address carries it) names, or nothing when it names no regular file inside
// `root`: encoded slashes, NUL, ".." segments, and symbolic links that lead
// out of the folder are refused.
std::optional<std::filesystem::path> resolveInFolder(const std::filesystem::path& root, std::string_view path);

// The media type the page is served a file with.
std::string mediaTypeFor(const std::filesystem::path& file);

}  // namespace fw::panel
