#pragma once
// `exists` and `reveal`: questions about a path that never fail.
#include "bridge/Json.h"

namespace fw {
class Native;
}

namespace fw::files {
Json existsCall(Native& n, const Json& args);
Json revealCall(Native& n, const Json& args);
}  // namespace fw::files
