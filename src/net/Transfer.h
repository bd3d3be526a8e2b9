#pragma once
// A transfer as the network calls wait for it, and the progress they report.
#include <coroutine>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/Json.h"
#include "platform/Http.h"
#include "platform/ProgressView.h"

namespace fw {
class Native;
}

namespace fw::net {

// One transfer: the awaiting call resumes with its result on the main thread.
// Keep it in a named local before `co_await` (GCC 12, see onWorker).
struct Exchange {
    platform::Http* http;  // null: no network here, and `result` says so
    platform::Http::Request request;
    platform::Http::Handlers handlers;
    platform::Http::Result result{};

    bool await_ready() const noexcept { return http == nullptr; }
    void await_suspend(std::coroutine_handle<> h);
    platform::Http::Result await_resume() { return std::move(result); }
};

// `request` sent on `session`, which adds the product's User-Agent
// ("FramewickFinalCut/" and the version) unless the request sets its own.
Exchange exchange(Native& n, platform::Http::Request request, platform::Http::Session session,
                  platform::Http::Handlers handlers = {});

// The progress of one download or upload: "progress" events {"id", "done",
// "total"} when the call names an id in "progress", and the person's view
// when there is one. As often as the transfer reports (at most ten times a
// second), and once at the end.
class ProgressReport {
public:
    ProgressReport(Native& n, const Json& args, std::string_view what);
    // For Handlers::progress; empty when nobody watches, so nothing is counted.
    std::function<void(const platform::Http::Progress&)> handler();
    void end(const platform::Http::Progress& last) { send(last, true); }

private:
    void send(const platform::Http::Progress& p, bool ended);
    Native& native_;
    std::optional<std::string> id_;
    platform::ProgressView* view_;
    std::string what_;
};

}  // namespace fw::net
