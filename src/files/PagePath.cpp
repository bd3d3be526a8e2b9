/*
 * Turns path text from the page into a location, and tells whether an item really lies beneath a
 * folder.
 */
#include "files/PagePath.h"

namespace fw::files {

std::optional<std::filesystem::path> pageLocation(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    return std::filesystem::path(text);
}

std::optional<std::filesystem::path> realInside(const std::filesystem::path& item, const std::filesystem::path& root) {
    std::error_code ec;
    const auto realRoot = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    auto real = std::filesystem::canonical(item, ec);
    if (ec) return std::nullopt;
    // With root /a/b, /a/b/c gives "c", the root itself "." and /a/x "../x"; whole components are
    // compared, so /a/bc isn't inside.
    const auto inside = real.lexically_relative(realRoot);
    if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
    return real;
}

}  // namespace fw::files
