#pragma once
// The shape of a call the page can make. Handlers live in their subsystem's
// folder; the program's wiring puts them in one table.
#include <span>
#include <string_view>

#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {

class Native;

using Handler = Task<Json> (*)(Native&, const Json& args);

struct Call {
    std::string_view name;
    Handler handler;  // null until the call is built: it answers as unknown
};

// Adapts a handler that never waits to the table's shape.
template <Json (*F)(Native&, const Json&)>
Task<Json> now(Native& n, const Json& args) {
    co_return F(n, args);
}

}  // namespace fw
