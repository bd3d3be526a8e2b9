#include "app/Wiring.h"

#include <atomic>
#include <string>

#include "app/MediaModule.h"
#include "app/Module.h"
#include "bridge/Builtins.h"
#include "bridge/Fail.h"
#include "files/FileCalls.h"
#include "files/OpenAndPick.h"
#include "files/TextFiles.h"
#include "fonts/FontCalls.h"
#include "host/Timeline.h"
#include "interchange/DragAndDrop.h"
#include "interchange/HostCalls.h"
#include "interchange/Import.h"
#include "interchange/Validate.h"
#include "host/Notifications.h"
#include "net/Crypto.h"
#include "net/SignIn.h"
#include "net/HttpCalls.h"
#include "templates/TemplateReader.h"
#include "templates/TemplateWriter.h"

namespace fw::app {
namespace {

// The media module, loaded on the worker pool by the first media call (loading
// FFmpeg takes a moment) and kept for the life of the process.
Task<MediaModule*> mediaModule(Native& n) {
    static std::atomic<MediaModule*> known{nullptr};
    if (MediaModule* m = known.load()) co_return m;
    auto loading = onWorker(n.queue(), [] {
        std::string error;
        auto* m = loadModule<MediaModule>("media", error);
        if (!m) throw Fail(error);
        return m;
    });
    MediaModule* m = co_await loading;
    known.store(m);
    co_return m;
}

// A media call: the module's method of the same name.
template <Task<Json> (MediaModule::*Method)(Native&, const Json&)>
Task<Json> viaMedia(Native& n, const Json& args) {
    auto loading = mediaModule(n);
    MediaModule* m = co_await loading;
    auto answering = (m->*Method)(n, args);
    co_return co_await answering;
}

constexpr Call kCalls[] = {
    {"app", now<appCall>},
    {"timeline", now<host::timelineCall>},
    {"movePlayhead", now<host::movePlayheadCall>},
    {"request", net::request},
    {"stream", net::stream},
    {"download", net::download},
    {"upload", net::upload},
    {"open", net::openCall},
    {"listen", now<net::listenCall>},
    {"unlisten", now<net::unlistenCall>},
    {"pkce", now<net::pkce>},
    {"verify", now<net::verify>},
    {"importXML", interchange::importXML},
    {"drag", now<interchange::dragCall>},
    {"frame", viaMedia<&MediaModule::frame>},
    {"media", viaMedia<&MediaModule::media>},
    {"exists", now<files::existsCall>},
    {"reveal", now<files::revealCall>},
    {"openFile", files::openFile},
    {"hash", net::hash},
    {"pickFile", files::pickFile},
    {"saveImage", viaMedia<&MediaModule::saveImage>},
    {"saveText", now<files::saveText>},
    {"loadText", files::loadText},
    {"readText", files::readText},
    {"validate", interchange::validate},
    {"probe", now<interchange::probe>},
    {"fetchSequence", interchange::fetchSequence},
    {"envelope", viaMedia<&MediaModule::envelope>},
    {"readTemplate", templates::readTemplate},
    {"saveTemplate", templates::saveTemplate},
    {"openInMotion", templates::openInMotion},
    {"fontName", fonts::fontName},
    {"fontData", fonts::fontData},
    {"picture", viaMedia<&MediaModule::picture>},
};
static_assert(std::size(kCalls) == 35);

}  // namespace

std::span<const Call> callTable() { return kCalls; }

std::shared_ptr<Native> makeBridge(std::weak_ptr<platform::WebView> web, platform::Platform& platform) {
    auto native = Native::create(std::move(web), platform, callTable());
    host::listenIn(platform);
    return native;
}

}  // namespace fw::app
