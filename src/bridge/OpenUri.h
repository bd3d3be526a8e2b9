#pragma once
// Handing a link or a file's URI to the desktop, which opens it with the
// default application (a browser for https links).
#include <coroutine>
#include <string>
#include <utility>

#include "bridge/Native.h"
#include "platform/MainQueue.h"
#include "platform/Workspace.h"

namespace fw {

// Waits for the desktop to take or refuse `uri`; resumes on the main queue
// with whether it was taken. Keep it in a named local while awaiting.
struct OpenUri {
    Native& native;
    std::string uri;
    bool opened = false;

    OpenUri(Native& n, std::string u) : native(n), uri(std::move(u)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        platform::MainQueue& queue = native.queue();
        native.platform().workspace->openUri(uri, [this, h, &queue](bool ok) {
            opened = ok;
            queue.post([h] { h.resume(); });
        });
    }
    bool await_resume() const noexcept { return opened; }
};

}  // namespace fw
