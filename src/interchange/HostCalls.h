#pragma once
// Calls that look at the host object by name: the sequence fetch and the
// diagnostic probe.
#include <string>
#include <vector>

#include "bridge/Json.h"
#include "bridge/Task.h"
#include "platform/Host.h"

namespace fw {
class Native;
}

namespace fw::interchange {

// Asks each host-side object that has a parameterless "fetchSequence" (the
// host's timeline, the observed timeline, the host object, in that order) to
// run it, waits 0.6 s, then sends and answers the timeline snapshot:
// {"asked": [class names], "timeline": snapshot}. Never fails.
Task<Json> fetchSequence(Native& native, const Json& args);

// A report on the host object and its timeline (classes, methods, what the
// host says about itself, which link of the chain is missing). Never fails.
Json probe(Native& native, const Json& args);

// The selectors of the object's own class, sorted.
std::vector<std::string> methods(const platform::HostObject& object);

}  // namespace fw::interchange
