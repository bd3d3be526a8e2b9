/*
 * Wraps the host's notification entry: each delivery becomes a log line, and a "sequenceChanged"
 * one with "new" data also yields project names for `Native::shown`. Formatting and decoding run
 * on the delivering thread; their results are stored by jobs on the main queue, after which a
 * timeline change is announced. The wrapper and the activation watch are each set up once per
 * process, behind static flags in `Native`.
 */
#include "host/Notifications.h"

#include "bridge/Base64.h"
#include "bridge/Graphemes.h"
#include "bridge/Native.h"
#include "bridge/Utf8.h"
#include "host/Observation.h"
#include "host/SequenceNames.h"

namespace fw::host {

using platform::HostValue;

namespace {

constexpr std::size_t kObjectChars = 300;
constexpr std::size_t kInfoChars = 1500;
constexpr std::size_t kNewBytes = 6000;

// The first `limit` user-perceived characters of well-formed UTF-8 text.
std::string prefix(const std::string& s, std::size_t limit) { return s.substr(0, graphemePrefix(s, limit)); }

// A possibly absent object as the log shows it.
std::string rendered(const HostValue& v) {
    if (v.isNil()) return "nil";
    return "Optional(" + repairUtf8(v.description()) + ")";
}

const HostValue* newData(const HostValue& userInfo) {
    const HostValue* v = userInfo.find("new");
    return v && v->kind == HostValue::Kind::Data ? v : nullptr;
}

// The interception: runs on the thread that delivers the notification.
platform::NotificationEntry intercept(platform::NotificationEntry previous, platform::MainQueue& queue,
                                      platform::Files& files) {
    // The queue and file access are held by reference, so both must live as long as the installed
    // entry.
    return [previous = std::move(previous), &queue, &files](platform::HostObject& receiver, const HostValue& name,
                                                            const HostValue& object, const HostValue& userInfo) {
        std::string line = notificationLine(name, object, userInfo);
        const HostValue* data = newData(userInfo);
        if (data && object.kind == HostValue::Kind::Text && object.text == "sequenceChanged") {
            // Decoding can search folders for the library, so it happens here and the main queue
            // receives only the result.
            auto decoded = specifier(data->text, files);
            // A specifier that gives nothing clears the earlier names. Storing comes before the
            // announcement because the "timeline" event may read them.
            queue.post([decoded = std::move(decoded)]() mutable {
                Native::shown = std::move(decoded);
                if (auto n = Native::current.lock()) timelineChanged(*n, Change::Sequence);
            });
        }
        queue.post([line = std::move(line)]() mutable {
            auto& heard = Native::heard;
            heard.push_back(std::move(line));
            if (heard.size() > kHeardLines) heard.erase(heard.begin(), heard.end() - kHeardLines);
        });
        if (previous) previous(receiver, name, object, userInfo);
    };
}

}  // namespace

std::string notificationLine(const HostValue& name, const HostValue& object, const HostValue& userInfo) {
    std::string line = "name=" + rendered(name);
    // The limit counts the wrapper too: of a long object, "Optional(" takes 9 of the 300
    // characters and the closing parenthesis is cut off.
    line += " object=" + prefix(rendered(object), kObjectChars);
    line += " info=" + prefix(rendered(userInfo), kInfoChars);
    if (const HostValue* data = newData(userInfo))
        line += " new_b64=" + base64(std::string_view(data->text).substr(0, kNewBytes));
    return line;
}

void listenIn(platform::Platform& platform) {
    if (Native::listening) return;
    platform::HostRuntime* runtime = platform.host;
    if (!runtime || !runtime->hostClassLoaded()) return;
    // Set before the entry is looked up, so a host without one is logged once and not asked again.
    Native::listening = true;
    auto entry = runtime->notificationEntry();
    if (!entry) {
        Native::heard.push_back(kNoEntryLine);
        return;
    }
    runtime->setNotificationEntry(intercept(std::move(*entry), *platform.queue, *platform.files));
}

void watchActivations(platform::Platform& platform) {
    if (Native::watching) return;
    Native::watching = true;
    platform::MainQueue& queue = *platform.queue;
    platform::Clock& clock = *platform.clock;
    auto onActive = [&queue, &clock](const std::string& bundleIdentifier) {
        // A prefix test: any identifier that starts this way counts.
        if (bundleIdentifier.rfind("com.apple.FinalCut", 0) != 0) return;
        queue.post([&clock] { Native::finalCutActivated = clock.now(); });
    };
    // The desktop reports the applications that become active; a simulated
    // host in this process reports its own.
    if (platform.workspace) platform.workspace->observeActivations(onActive);
    if (platform.host) platform.host->observeActivations(onActive);
}

}  // namespace fw::host
