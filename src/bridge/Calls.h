#pragma once
// The table of calls the page can make, in dispatch order, and the shapes of
// their handlers. Handlers live in their subsystem's folder.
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

// The 35 calls in dispatch order.
std::span<const Call> callTable();

// Adapts a handler that never waits to the table's shape.
template <Json (*F)(Native&, const Json&)>
Task<Json> now(Native& n, const Json& args) {
    co_return F(n, args);
}

}  // namespace fw
