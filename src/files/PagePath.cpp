#include "files/PagePath.h"

namespace fw::files {

std::optional<std::filesystem::path> pageLocation(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    return std::filesystem::path(text);
}

}  // namespace fw::files
