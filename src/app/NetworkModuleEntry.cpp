// The network module's entry point: libcurl's HTTP client and link parser.
#include "app/NetworkModule.h"
#include "platform/ModuleEntry.h"
#include "platform/linux/CurlHttp.h"

namespace fw::app {
namespace {

class Network final : public NetworkModule {
public:
    std::unique_ptr<platform::Http> http(platform::MainQueue& queue) override {
        return std::make_unique<platform::CurlHttp>(queue);
    }
    std::optional<platform::Url> parseUrl(std::string_view text, bool pathAsSent) override {
        return platform::curlParseUrl(text, pathAsSent);
    }
};
Network module;

}  // namespace
}  // namespace fw::app

FRAMEWICK_MODULE(network, fw::app::module)
