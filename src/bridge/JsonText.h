#pragma once
// JSON text in and out at the bridge's edges (message lines, event scripts,
// reply lines). Parsing runs on simdjson and builds the bridge's values;
// writing is our own compact writer with a vectorised UTF-8 check. Both are
// several times faster than the value library's own for large texts.
#include <string>
#include <string_view>

#include "bridge/Json.h"

namespace fw {

// Parses `text`; throws Json::parse_error when it is not JSON.
Json parseJson(std::string_view text);

enum class BadUtf8 { Throw, Replace };

// Compact JSON text. Numbers that are not finite are written as null.
// Text that is not UTF-8 throws std::invalid_argument, or is replaced by U+FFFD.
std::string writeJson(const Json& value, BadUtf8 onBadUtf8 = BadUtf8::Throw);
void appendJson(std::string& out, const Json& value, BadUtf8 onBadUtf8 = BadUtf8::Throw);

}  // namespace fw
