#include "app/Wiring.h"

#include "bridge/Builtins.h"
#include "files/FileCalls.h"
#include "files/OpenAndPick.h"
#include "files/TextFiles.h"
#include "fonts/FontCalls.h"
#include "host/Timeline.h"
#include "interchange/DragAndDrop.h"
#include "interchange/HostCalls.h"
#include "interchange/Import.h"
#include "interchange/Validate.h"
#include "media/MediaCalls.h"
#include "host/Notifications.h"
#include "net/Crypto.h"
#include "net/SignIn.h"
#include "net/HttpCalls.h"
#include "templates/TemplateReader.h"
#include "templates/TemplateWriter.h"

namespace fw::app {
namespace {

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
    {"frame", media::frame},
    {"media", media::mediaCall},
    {"exists", now<files::existsCall>},
    {"reveal", now<files::revealCall>},
    {"openFile", files::openFile},
    {"hash", net::hash},
    {"pickFile", files::pickFile},
    {"saveImage", media::saveImage},
    {"saveText", now<files::saveText>},
    {"loadText", files::loadText},
    {"readText", files::readText},
    {"validate", interchange::validate},
    {"probe", now<interchange::probe>},
    {"fetchSequence", interchange::fetchSequence},
    {"envelope", media::envelope},
    {"readTemplate", templates::readTemplate},
    {"saveTemplate", templates::saveTemplate},
    {"openInMotion", templates::openInMotion},
    {"fontName", fonts::fontName},
    {"fontData", fonts::fontData},
    {"picture", media::picture},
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
