#pragma once
// The network module (libframewick-network.so): libcurl, and the TLS, HTTP/2,
// Kerberos and LDAP libraries it brings with it, loaded by the first network
// call, so commands without one start without them. It holds the system's
// HTTP client and the link parser the client uses (so whatever decides on a
// link reads it as the transfer will).
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Http.h"
#include "platform/MainQueue.h"
#include "platform/Url.h"

namespace fw::app {

class NetworkModule {
public:
    // libcurl's client on `queue`, with the program's options.
    virtual std::unique_ptr<platform::Http> http(platform::MainQueue& queue) = 0;
    // What platform::parseUrl answers.
    virtual std::optional<platform::Url> parseUrl(std::string_view text, bool pathAsSent) = 0;

protected:
    ~NetworkModule() = default;
};

// The network module, loaded by the first use and kept for the life of the
// process. Loading takes a moment: code that must not wait calls it first on
// a worker. Throws Fail with one sentence when the module is missing.
NetworkModule& networkModule();

// An HTTP client that makes the network module's on its first transfer (the
// program's platform::Http).
std::unique_ptr<platform::Http> networkHttp(platform::MainQueue& queue);

}  // namespace fw::app
