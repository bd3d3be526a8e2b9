#include "bridge/Native.h"

#include <glib.h>

#include <cmath>

#include "bridge/Fail.h"
#include "bridge/JsonText.h"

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
        ~Flush() { n.flushEvents(); }
    } flush{*this};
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

// U+2028 and U+2029 are legal in JSON strings but end a line in older script
// parsers: write them as escapes, which mean the same character to the page.
void escapeLineSeparators(std::string& s) {
    for (std::size_t i = s.find("\xE2\x80"); i != std::string::npos; i = s.find("\xE2\x80", i + 1)) {
        if (i + 2 < s.size() && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            const char* esc = s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            s.replace(i, 3, esc);
        }
    }
}

}  // namespace

std::string eventJson(std::string_view name, const Json& payload) {
    if (!allFinite(payload)) return {};
    std::string text;
    try {
        // Throws on text that is not UTF-8: the event is then dropped.
        text = "{\"n\":";
        appendJson(text, Json(name));
        text += ",\"p\":";
        appendJson(text, payload);
        text += '}';
    } catch (const std::invalid_argument&) {
        return {};
    }
    escapeLineSeparators(text);
    return text;
}

std::string eventsScript(std::span<const std::string> events) {
    // An error thrown by one handler is rethrown from a timer, so it reaches
    // the console as an uncaught error without stopping the events after it.
    constexpr std::string_view head = "try{window.FWN&&FWN.emit(";
    constexpr std::string_view tail = ")}catch(e){setTimeout(()=>{throw e})}\n";
    std::size_t size = 0;
    for (const auto& e : events) size += head.size() + e.size() + tail.size();
    std::string script;
    script.reserve(size);
    for (const auto& e : events) {
        script += head;
        script += e;
        script += tail;
    }
    return script;
}

void Native::emit(std::string_view name, const Json& payload) {
    std::string json = eventJson(name, payload);
    if (json.empty()) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    bool first;
    {
        std::lock_guard lock(eventsLock_);
        first = pendingEvents_.empty();
        pendingEvents_.push_back(std::move(json));
    }
    // The first event of a turn schedules the delivery; later ones join it.
    if (first) queue().post([self = std::move(self)] { self->flushEvents(); });
}

void Native::flushEvents() {
    std::vector<std::string> batch;
    {
        std::lock_guard lock(eventsLock_);
        batch.swap(pendingEvents_);
    }
    if (batch.empty()) return;
    if (auto view = web.lock()) view->deliverEvents(batch);
}

}  // namespace fw
