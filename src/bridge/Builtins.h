#pragma once
// The calls the bridge answers itself.
#include "bridge/Json.h"

namespace fw {
class Native;
Json appCall(Native& n, const Json& args);
}  // namespace fw
