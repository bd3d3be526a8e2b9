#include "app/Wiring.h"

#include <atomic>
#include <string>

#include "app/Module.h"
#include "app/NetworkModule.h"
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
#include "media/MediaModule.h"
#include "host/Notifications.h"
#include "net/Crypto.h"
#include "net/SignIn.h"
#include "net/HttpCalls.h"
#include "templates/TemplateReader.h"
#include "templates/TemplateWriter.h"

namespace fw::app {
namespace {

media::MediaModule& mediaModule() { return requireModule<media::MediaModule>("media"); }

// A module as the calls wait for it: loaded on the worker pool by the first
// call that needs it (loading its libraries takes a moment, which the main
// loop doesn't wait for), then kept for the life of the process.
template <class Module, Module& (*Load)()>
Task<Module*> loaded(Native& n) {
    static std::atomic<Module*> known{nullptr};
    if (Module* m = known.load()) co_return m;
    auto loading = onWorker(n.queue(), [] { return &Load(); });
    Module* m = co_await loading;
    known.store(m);
    co_return m;
}

// A media call: the media module's method of the same name.
template <Task<Json> (media::MediaModule::*Method)(Native&, const Json&)>
Task<Json> viaMedia(Native& n, const Json& args) {
    auto loading = loaded<media::MediaModule, mediaModule>(n);
    media::MediaModule* m = co_await loading;
    auto answering = (m->*Method)(n, args);
    co_return co_await answering;
}

// A network call: the handler, once the network module (libcurl, which reads
// the call's links and makes its transfers) is loaded.
template <Task<Json> (*Handler)(Native&, const Json&)>
Task<Json> viaNetwork(Native& n, const Json& args) {
    auto loading = loaded<NetworkModule, networkModule>(n);
    co_await loading;
    auto answering = Handler(n, args);
    co_return co_await answering;
}

constexpr Call kCalls[] = {
    {"app", now<appCall>},
    {"timeline", now<host::timelineCall>},
    {"movePlayhead", now<host::movePlayheadCall>},
    {"request", viaNetwork<net::request>},
    {"stream", viaNetwork<net::stream>},
    {"download", viaNetwork<net::download>},
    {"upload", viaNetwork<net::upload>},
    {"open", viaNetwork<net::openCall>},
    {"listen", viaNetwork<now<net::listenCall>>},
    {"unlisten", now<net::unlistenCall>},
    {"pkce", now<net::pkce>},
    {"verify", now<net::verify>},
    {"importXML", interchange::importXML},
    {"drag", now<interchange::dragCall>},
    {"frame", viaMedia<&media::MediaModule::frame>},
    {"media", viaMedia<&media::MediaModule::media>},
    {"exists", now<files::existsCall>},
    {"reveal", now<files::revealCall>},
    {"openFile", files::openFile},
    {"hash", net::hash},
    {"pickFile", files::pickFile},
    {"saveImage", viaMedia<&media::MediaModule::saveImage>},
    {"saveText", now<files::saveText>},
    {"loadText", files::loadText},
    {"readText", files::readText},
    {"validate", interchange::validate},
    {"probe", now<interchange::probe>},
    {"fetchSequence", interchange::fetchSequence},
    {"envelope", viaMedia<&media::MediaModule::envelope>},
    {"readTemplate", templates::readTemplate},
    {"saveTemplate", templates::saveTemplate},
    {"openInMotion", templates::openInMotion},
    {"fontName", fonts::fontName},
    {"fontData", fonts::fontData},
    {"picture", viaMedia<&media::MediaModule::picture>},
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
