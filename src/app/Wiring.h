#pragma once
// The program's wiring: the table of the 35 calls the page can make, and the
// one way to make a bridge with it. The bridge itself knows no subsystem.
#include <memory>
#include <span>

#include "bridge/Calls.h"
#include "bridge/Native.h"

namespace fw::app {

// The 35 calls in dispatch order.
std::span<const Call> callTable();

// A bridge for `web` answering the calls of `callTable()`, sitting in the
// host's notifications where a host is loaded.
std::shared_ptr<Native> makeBridge(std::weak_ptr<platform::WebView> web, platform::Platform& platform);

}  // namespace fw::app
