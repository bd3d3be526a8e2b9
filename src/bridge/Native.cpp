#include "bridge/Native.h"

#include <glib.h>

#include <cmath>

#include "bridge/Fail.h"
#include "bridge/JsonText.h"
#include "bridge/LargeBuffers.h"
#include "bridge/MemoryRelief.h"

namespace fw {

std::weak_ptr<Native> Native::current;
bool Native::listening = false;
bool Native::watching = false;
std::vector<std::string> Native::heard;
std::optional<std::map<std::string, std::string>> Native::shown;
std::optional<platform::Clock::TimePoint> Native::finalCutActivated;
std::optional<platform::Clock::TimePoint> Native::templateWritten;

Native::Native(std::weak_ptr<platform::WebView> w, platform::Platform& p, std::span<const Call> calls)
    : web(std::move(w)), platform_(p), calls_(calls) {}

Native::~Native() = default;

std::shared_ptr<Native> Native::create(std::weak_ptr<platform::WebView> web, platform::Platform& platform,
                                       std::span<const Call> calls) {
    std::shared_ptr<Native> n(new Native(std::move(web), platform, calls));
    current = n;
    return n;
}

std::string Native::version() const {
    auto v = platform_.bundle->shortVersion();
    return v ? *v : "0";
}

bool Native::debug() const { return platform_.defaults->boolean("FramewickDebug"); }

std::string unknownCallSentence(std::string_view name) {
    std::string s = "This Framewick app doesn't know \u201c";
    s += name;
    s += "\u201d yet. Update Framewick.";
    return s;
}

namespace {

Task<void> answerTask(Task<Json> task, Responder reply) {
    try {
        Json value = co_await task;
        reply.answer(Outcome::success(std::move(value)));
    } catch (const Fail& f) {
        reply.answer(Outcome::failure(f.words));
    } catch (const platform::SystemError& e) {
        // A system service's own sentence for what went wrong.
        reply.answer(Outcome::failure(e.what()));
    } catch (const std::exception& e) {
        // Library and language errors speak to developers, not to the user:
        // the page gets a plain sentence, the log gets the details.
        g_printerr("framewick: a call failed: %s\n", e.what());
        reply.answer(Outcome::failure(kInternalSentence));
    } catch (...) {
        reply.answer(Outcome::failure(kInternalSentence));
    }
}

}  // namespace

void answerWith(Task<Json> task, Responder reply) { detach(answerTask(std::move(task), std::move(reply))); }

void Native::receive(Json body, Responder reply) {
    Json::iterator fn;
    if (!body.is_object() || (fn = body.find("fn")) == body.end() || !fn->is_string()) {
        reply.answer(Outcome::failure(kNoNameSentence));
        return;
    }
    std::string name = std::move(fn->get_ref<std::string&>());
    Json args = Json::object();
    if (auto a = body.find("args"); a != body.end() && a->is_object()) args = std::move(*a);
    queue().post([self = shared_from_this(), name = std::move(name), args = std::move(args),
                  reply = std::move(reply)]() mutable {
        answerWith(self->run(std::move(name), std::move(args)), std::move(reply));
    });
}

Task<Json> Native::run(std::string fn, Json args) {
    // The bridge stays alive while one of its calls runs.
    auto keep = shared_from_this();
    // Whatever the call emitted reaches the page before its answer.
    struct Flush {
        Native& n;
        ~Flush() {
            n.flushEvents();
            MemoryRelief::process().callEnded();
        }
    } flush{*this};
    // Freed memory goes back to the system when the calls pause.
    MemoryRelief::process().callStarted();
    for (const auto& call : calls_) {
        if (call.name == fn) {
            if (!call.handler) break;
            co_return co_await call.handler(*this, args);
        }
    }
    throw Fail(unknownCallSentence(fn));
}

namespace {

bool allFinite(const Json& v) {
    switch (v.type()) {
    case Json::value_t::number_float: return std::isfinite(v.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
        for (const auto& e : v) if (!allFinite(e)) return false;
        return true;
    default: return true;
    }
}

// A statement of script around each event's text.
constexpr std::string_view kScriptHead = "try{window.FWN&&FWN.emit(";
// An error thrown by one handler is rethrown from a timer, so it reaches the
// console as an uncaught error without stopping the events after it.
constexpr std::string_view kScriptTail = ")}catch(e){setTimeout(()=>{throw e})}\n";

// The event's text between `head` and `tail`, or "" when it can't be sent.
std::string eventText(std::string_view head, std::string_view name, const Json& payload, std::string_view tail) {
    if (!allFinite(payload)) return {};
    constexpr JsonStyle style{BadUtf8::Throw, /*escapeLineSeparators=*/true};
    constexpr std::string_view n = "{\"n\":", p = ",\"p\":", end = "}";
    const Json nameValue(name);
    try {
        // Throws on text that is not UTF-8: the event is then dropped.
        MeasuredJson nameText(nameValue, style), payloadText(payload, style);
        std::string text;
        reserveLarge(text, head.size() + n.size() + nameText.size() + p.size() + payloadText.size() + end.size() +
                               tail.size());
        text += head;
        text += n;
        nameText.appendTo(text);
        text += p;
        payloadText.appendTo(text);
        text += end;
        text += tail;
        return text;
    } catch (const std::invalid_argument&) {
        return {};
    }
}

}  // namespace

std::string eventJson(std::string_view name, const Json& payload) { return eventText({}, name, payload, {}); }

EventScript eventScript(std::string_view name, const Json& payload) {
    return EventScript(eventText(kScriptHead, name, payload, kScriptTail));
}

platform::EventBatch eventBatch(std::vector<EventScript> scripts) {
    platform::EventBatch batch;
    std::size_t size = 0;
    for (const auto& s : scripts) {
        if (s.empty()) continue;
        batch.events.push_back({size + kScriptHead.size(), s.text().size() - kScriptHead.size() - kScriptTail.size()});
        size += s.text().size();
    }
    if (scripts.size() == 1) {
        batch.script = std::move(scripts.front()).take();
        return batch;
    }
    reserveLarge(batch.script, size);
    for (const auto& s : scripts) batch.script += s.text();
    return batch;
}

void Native::emit(std::string_view name, const Json& payload) { emit(eventScript(name, payload)); }

void Native::emit(EventScript script) {
    if (script.empty()) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    bool first;
    {
        std::lock_guard lock(eventsLock_);
        first = pendingEvents_.empty();
        pendingEvents_.push_back(std::move(script));
    }
    // The first event of a turn schedules the delivery; later ones join it.
    if (first) queue().post([self = std::move(self)] { self->flushEvents(); });
}

void Native::flushEvents() {
    std::vector<EventScript> batch;
    {
        std::lock_guard lock(eventsLock_);
        batch.swap(pendingEvents_);
    }
    if (batch.empty()) return;
    if (auto view = web.lock()) view->deliverEvents(eventBatch(std::move(batch)));
}

}  // namespace fw
