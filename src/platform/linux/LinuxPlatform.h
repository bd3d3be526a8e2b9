#pragma once
// The Linux services bundled into one Platform, as the program uses them.
#include <memory>

#include "platform/Platform.h"
#include "platform/linux/FontconfigFonts.h"
#include "platform/linux/GlibMainQueue.h"
#include "platform/linux/LinuxServices.h"
#include "platform/linux/OpenSslCrypto.h"

namespace fw::platform {

class LinuxPlatform {
public:
    // Makes the HTTP client for the queue. The program's is libcurl's, from
    // the network module, made by the first transfer (app::networkHttp).
    using HttpFor = std::unique_ptr<Http> (*)(MainQueue& queue);

    LinuxPlatform(HttpFor httpFor, GMainContext* context = nullptr)
        : queue_(context), fonts_(installedFonts()), http_(httpFor(queue_)) {
        platform_.queue = &queue_;
        platform_.clock = &clock_;
        platform_.files = &files_;
        platform_.bundle = &bundle_;
        platform_.defaults = &defaults_;
        platform_.workspace = &workspace_;
        platform_.crypto = &crypto_;
        platform_.fonts = fonts_.get();
        platform_.http = http_.get();
    }
    Platform& get() { return platform_; }
    GlibMainQueue& queue() { return queue_; }

private:
    GlibMainQueue queue_;
    SystemClock clock_;
    LinuxFiles files_;
    LinuxBundle bundle_;
    LinuxDefaults defaults_;
    LinuxWorkspace workspace_;
    OpenSslCrypto crypto_;
    std::unique_ptr<Fonts> fonts_;
    // After the queue: ends its network thread before the queue goes.
    std::unique_ptr<Http> http_;
    Platform platform_;
};

}  // namespace fw::platform
