// Stand-in until the descriptor codec is part of the build: no specifier
// decodes and the simulated host sends empty specifier data.
#include "host/Specifier.h"

namespace fw::host {

std::optional<std::map<std::string, std::string>> specifier(std::string_view, platform::Files&) { return std::nullopt; }

std::string encodeSequenceSpecifier(std::string_view, std::string_view, std::string_view) { return {}; }

}  // namespace fw::host
