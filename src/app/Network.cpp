// The program's side of the network module: the module loaded once, and the
// platform's link parser and HTTP client forwarding to it.
#include <string>

#include "app/Module.h"
#include "app/NetworkModule.h"
#include "bridge/Fail.h"

namespace fw::app {

NetworkModule& networkModule() { return requireModule<NetworkModule>("network"); }

namespace {

class ModuleHttp final : public platform::Http {
public:
    explicit ModuleHttp(platform::MainQueue& queue) : queue_(queue) {}

    void start(Request request, Handlers handlers) override {
        if (!real_) {
            try {
                real_ = networkModule().http(queue_);
            } catch (const Fail& f) {
                // Reported like any failed transfer: later, on the main thread.
                queue_.post([done = std::move(handlers.done), error = f.words] {
                    Result r;
                    r.error = error;
                    done(std::move(r));
                });
                return;
            }
        }
        real_->start(std::move(request), std::move(handlers));
    }

private:
    platform::MainQueue& queue_;
    std::unique_ptr<platform::Http> real_;
};

}  // namespace

std::unique_ptr<platform::Http> networkHttp(platform::MainQueue& queue) { return std::make_unique<ModuleHttp>(queue); }

}  // namespace fw::app

namespace fw::platform {

std::optional<Url> parseUrl(std::string_view text, bool pathAsSent) {
    return app::networkModule().parseUrl(text, pathAsSent);
}

}  // namespace fw::platform
