#pragma once
// HTTP on libcurl's multi interface, driven by a network thread of its own.
//
// Why a thread and not the GLib main context: TLS work, writing downloads to
// disk and reading uploads from it then never take time from the main thread
// that serves the page, and a slow disk cannot stall the page. The thread
// only hands results to the main queue; the main thread only hands it
// commands (start, resume, stop) and wakes it (curl_multi_wakeup).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Http.h"
#include "platform/MainQueue.h"
#include "platform/Url.h"

namespace fw::platform {

class CurlHttp final : public Http {
public:
    struct Options {
        // For tests only: trust the certificate authorities of this PEM file
        // instead of the system's store.
        std::string testAuthorities;
        // For tests only: every idle and connect time-out becomes this.
        std::optional<std::chrono::milliseconds> testIdle;

        // The program's options: the system's store and time-outs, unless
        // the test-only variables FRAMEWICK_TEST_CA (a PEM file) or
        // FRAMEWICK_TEST_IDLE_SECONDS (whole seconds) are set. Both exist so
        // tests can run real servers on the loopback address; nothing else
        // should set them.
        static Options fromEnvironment();
    };

    explicit CurlHttp(MainQueue& queue, Options options = Options::fromEnvironment());
    // Ends the transfers still running without reporting them.
    ~CurlHttp() override;
    CurlHttp(const CurlHttp&) = delete;
    CurlHttp& operator=(const CurlHttp&) = delete;

    void start(Request request, Handlers handlers) override;

    struct Engine;

private:
    std::shared_ptr<Engine> engine_;
};

// libcurl's reading of a link, which the transfers use (what
// platform::parseUrl answers in the program).
std::optional<Url> curlParseUrl(std::string_view text, bool pathAsSent = false);

// The link a redirect from `from` to `location` (a Location field) leads to,
// written as the rules should see it: `location` itself when it names its
// scheme, `from`'s scheme before a "//host" link, else `location` resolved
// against `from` (the host stays `from`'s). Nothing when it can't be read.
std::optional<std::string> redirectTarget(std::string_view from, std::string_view location);

}  // namespace fw::platform
