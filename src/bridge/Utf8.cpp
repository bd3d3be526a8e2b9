#include "bridge/Utf8.h"

#include <simdjson.h>

namespace fw {

// Vectorised: checking a text of tens of megabytes costs a few milliseconds.
bool isUtf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

}  // namespace fw
