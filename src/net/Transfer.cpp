/*
 * Lets a coroutine await a network transfer and reports its progress to the page and a progress
 * view. Awaiting what exchange() returns starts the transfer, whose completion callback stores the
 * result and resumes the coroutine.
 */
#include "net/Transfer.h"

#include "bridge/Args.h"
#include "bridge/Native.h"

namespace fw::net {

void Exchange::await_suspend(std::coroutine_handle<> h) {
    // The callback holds a pointer to this Exchange, so it must stay in place until then. The
    // result is stored before resuming, since the coroutine reads it at once and may then destroy
    // this object.
    handlers.done = [this, h](platform::Http::Result r) {
        result = std::move(r);
        h.resume();
    };
    http->start(std::move(request), std::move(handlers));
}

Exchange exchange(Native& n, platform::Http::Request request, platform::Http::Session session,
                  platform::Http::Handlers handlers) {
    request.session = session;
    request.userAgent = "FramewickFinalCut/" + n.version();
    Exchange x{n.platform().http, std::move(request), std::move(handlers)};
    // With http null, await_ready() is true, so the coroutine never suspends and gets this error
    // as its result.
    if (!x.http) x.result.error = "This Framewick app has no network access.";
    return x;
}

ProgressReport::ProgressReport(Native& n, const Json& args, std::string_view what)
    : native_(n), view_(n.platform().progress), what_(what) {
    if (const Json* id = arg(args, "progress"); id && !id->is_null()) id_ = str(id);
}

std::function<void(const platform::Http::Progress&)> ProgressReport::handler() {
    if (!id_ && !view_) return {};
    // The handler captures this, so the report must outlive the transfer that calls it.
    return [this](const platform::Http::Progress& p) { send(p, false); };
}

void ProgressReport::send(const platform::Http::Progress& p, bool ended) {
    if (id_) {
        Json total = p.total ? Json(*p.total) : Json(nullptr);
        native_.emit("progress", Json{{"id", *id_}, {"done", p.done}, {"total", std::move(total)}});
    }
    if (view_) view_->show(what_, p.done, p.total, ended);
}

}  // namespace fw::net
