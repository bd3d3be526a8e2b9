// The media module's entry point: its interface forwards to the media calls.
#include "media/MediaModule.h"

#include "media/MediaCalls.h"
#include "platform/ModuleEntry.h"

namespace fw::media {
namespace {

class Media final : public MediaModule {
public:
    Task<Json> media(Native& n, const Json& args) override { return mediaCall(n, args); }
    Task<Json> frame(Native& n, const Json& args) override { return media::frame(n, args); }
    Task<Json> envelope(Native& n, const Json& args) override { return media::envelope(n, args); }
    Task<Json> picture(Native& n, const Json& args) override { return media::picture(n, args); }
    Task<Json> saveImage(Native& n, const Json& args) override { return media::saveImage(n, args); }
};
Media module;

}  // namespace
}  // namespace fw::media

FRAMEWICK_MODULE(media, fw::media::module)
