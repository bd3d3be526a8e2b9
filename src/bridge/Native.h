#pragma once
// The bridge: receives the page's messages, runs the named call and answers;
// pushes events into the page. Calls live in their subsystems' folders; this
// class holds the state they share and the process-wide values.
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Calls.h"
#include "bridge/Json.h"
#include "bridge/Reply.h"
#include "bridge/Task.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/WebView.h"

namespace fw {

namespace host {
class TimelineObserver;
}
namespace net {
class Callback;
}

// One event as the statement of script that hands it to the page, in a `try`
// of its own: a handler that throws is reported and the next event still
// arrives. Made by eventScript only; empty when the event cannot be sent.
class EventScript {
public:
    bool empty() const { return text_.empty(); }
    const std::string& text() const { return text_; }
    std::string take() && { return std::move(text_); }

private:
    friend EventScript eventScript(std::string_view name, const Json& payload);
    explicit EventScript(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

class Native : public std::enable_shared_from_this<Native> {
public:
    // Creates the bridge for `web`, answering the calls of `calls` (which
    // outlives it), and makes it `current`.
    static std::shared_ptr<Native> create(std::weak_ptr<platform::WebView> web, platform::Platform& platform,
                                          std::span<const Call> calls);
    ~Native();
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    // Entry point for one posted message body. Malformed bodies are answered at
    // once; otherwise one task is started on the main queue and this returns.
    void receive(Json body, Responder reply);

    // Runs the call named `fn` (exact, case-sensitive) with `args`.
    Task<Json> run(std::string fn, Json args);

    // One event to the page; callable from any thread; never fails. Events
    // emitted within one turn of the main loop reach the page together, in
    // emission order.
    void emit(std::string_view name, const Json& payload);
    // The same for an event that eventScript has written already (an empty
    // one sends nothing), so that a payload of many megabytes can be written
    // off the main thread and is handed along without a copy.
    void emit(EventScript script);
    // Hands the events emitted so far to the page now. Main thread. A call's
    // answer follows every event it emitted.
    void flushEvents();

    platform::Platform& platform() const { return platform_; }
    platform::MainQueue& queue() const { return *platform_.queue; }

    // Instance state shared with the subsystems.
    std::weak_ptr<platform::WebView> web;
    // The observer registered with the host timeline while observation runs,
    // and the timeline it was added to.
    std::shared_ptr<host::TimelineObserver> observer;
    std::weak_ptr<platform::Timeline> observed;
    bool playheadQueued = false;
    std::int64_t timelineTries = 0;
    // The loopback sign-in listener while one runs; releasing it stops it.
    std::shared_ptr<net::Callback> callback;

    // Process-wide state.
    static std::weak_ptr<Native> current;
    static bool listening;
    static bool watching;
    static std::vector<std::string> heard;
    static std::optional<std::map<std::string, std::string>> shown;
    static std::optional<platform::Clock::TimePoint> finalCutActivated;
    static std::optional<platform::Clock::TimePoint> templateWritten;

    // The program's short version, "0" when it carries none.
    std::string version() const;
    // The user default "FramewickDebug".
    bool debug() const;

private:
    Native(std::weak_ptr<platform::WebView> web, platform::Platform& platform, std::span<const Call> calls);
    platform::Platform& platform_;
    std::span<const Call> calls_;
    std::mutex eventsLock_;
    // Events not yet handed to the page.
    std::vector<EventScript> pendingEvents_;
};

// Runs `task` to its end and answers `reply` with its value, its Fail's words,
// a system service's sentence (SystemError), or, for any other error (raw
// library or language text), kInternalSentence. Exactly one answer, always.
void answerWith(Task<Json> task, Responder reply);

// The sentence for a name that is not a call.
std::string unknownCallSentence(std::string_view name);
// The JSON object text of one event as the page's `FWN.emit` receives it,
// or "" when the event cannot be sent (a number that is not finite, text
// that is not UTF-8).
std::string eventJson(std::string_view name, const Json& payload);
// The event's script around eventJson's text, written in one pass into a
// string allocated at its final size.
EventScript eventScript(std::string_view name, const Json& payload);
// The delivery of `scripts` in order: one script, the very string when there
// is only one.
platform::EventBatch eventBatch(std::vector<EventScript> scripts);

inline constexpr const char* kNoNameSentence = "That call had no name.";
// What the page hears when a call fails in a way that has no sentence of its own.
inline constexpr const char* kInternalSentence = "Something went wrong inside Framewick.";

}  // namespace fw
