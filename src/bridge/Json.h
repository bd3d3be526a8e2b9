#pragma once
// The value family of call arguments, results and event payloads.
#include <nlohmann/json.hpp>

namespace fw {
using Json = nlohmann::json;
}
