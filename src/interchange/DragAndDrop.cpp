/*
 * Turns pasteboard contents into events for the page and starts drags of files out of it. A drag
 * that enters is numbered, read by a coroutine and reported once its contents are known; a drop
 * reuses that reading or makes its own. Entering, leaving and dropping advance the same counter,
 * which is how a read still in flight learns that its drag is over. XML is tried before files, so
 * a pasteboard offering both is reported as XML. The coroutines hold the target weakly, so a
 * pending read doesn't keep it alive.
 */
#include "interchange/DragAndDrop.h"

#include <glib.h>

#include <cmath>
#include <coroutine>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "bridge/Utf8.h"
#include "files/PagePath.h"
#include "files/TextFiles.h"
#include "interchange/FcpxmlPeek.h"
#include "platform/DragSource.h"

namespace fw::interchange {
namespace {

// Waits for one pasteboard read; resumes on the main queue in a later turn,
// even when the pasteboard answered at once.
template <class T>
struct Read {
    platform::MainQueue& queue;
    std::function<void(std::function<void(T)>)> start;
    std::optional<T> result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        start([this, h](T value) {
            result.emplace(std::move(value));
            // Resuming here directly could run the coroutine on, and end this awaiter's life,
            // while `start` is still on the stack.
            queue.post([h] { h.resume(); });
        });
    }
    T await_resume() { return std::move(*result); }
};

// The summary of `text` when it is UTF-8 text holding Final Cut XML.
std::optional<Json> summaryIfXml(const std::string& text) {
    // The summary itself never refuses a text: without the tag it would just say "unknown". These
    // two tests are what lets the caller go on to the next candidate.
    if (text.find("<fcpxml") == std::string::npos || !isUtf8(text)) return std::nullopt;
    return FCPXMLPeek::summary(text);
}

Json withPoint(Json payload, DragPoint at) {
    payload["x"] = at.x;
    payload["y"] = at.y;
    return payload;
}

Json fileSummary(std::vector<std::string> paths) { return Json{{"kind", "files"}, {"files", std::move(paths)}}; }

// Reads the first Final Cut XML on the pasteboard with its summary.
Task<std::optional<std::pair<std::string, Json>>> firstXml(platform::Pasteboard& pasteboard,
                                                            platform::MainQueue& queue) {
    for (const auto& type : pasteboard.types()) {
        if (!type.starts_with(kFcpTypePrefix)) continue;
        for (bool asString : {true, false}) {
            // The lambda may refer to `type` and `asString` because both live in this coroutine's
            // frame, which stays put while the read is awaited.
            Read<platform::Pasteboard::Text> read{queue, [&](auto done) {
                if (asString) pasteboard.readString(type, files::kMaxXmlBytes, std::move(done));
                else pasteboard.readData(type, files::kMaxXmlBytes, std::move(done));
            }, {}};
            platform::Pasteboard::Text text = co_await read;
            if (!text) continue;
            // The worker reads `text` in place, without a copy. That holds only because this
            // coroutine waits for the check before it moves or drops the string.
            auto check = onWorker(queue, [&text] { return summaryIfXml(*text); });
            std::optional<Json> summary = co_await check;
            if (summary) co_return std::make_pair(std::move(*text), std::move(*summary));
        }
    }
    co_return std::nullopt;
}

}  // namespace

const std::vector<std::string>& fcpTypes() {
    // Built on the first call and shared afterwards: 13 entries, the bare prefix and then ".v1-5"
    // up to ".v1-16".
    static const std::vector<std::string> types = [] {
        std::vector<std::string> t{std::string(kFcpTypePrefix)};
        for (int minor = 5; minor <= 16; ++minor) t.push_back(std::string(kFcpTypePrefix) + ".v1-" + std::to_string(minor));
        return t;
    }();
    return types;
}

bool handles(const std::vector<std::string>& types) {
    for (const auto& t : types)
        if (t.starts_with(kFcpTypePrefix) || t == platform::kFileListType) return true;
    return false;
}

Task<std::optional<std::string>> fcpXML(platform::Pasteboard& pasteboard, platform::MainQueue& queue) {
    auto found = firstXml(pasteboard, queue);
    auto xml = co_await found;
    if (!xml) co_return std::nullopt;
    co_return std::move(xml->first);
}

Task<std::vector<std::string>> files(platform::Pasteboard& pasteboard) {
    // Resumed by the reader itself: files lists are small and need no worker.
    struct ReadFiles {
        platform::Pasteboard& pasteboard;
        std::vector<std::string> paths;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            pasteboard.readFiles([this, h](std::vector<std::string> p) {
                // Stored before the resume, since the resumed coroutine takes the paths at once
                // and this awaiter may be gone when `resume` returns.
                paths = std::move(p);
                h.resume();
            });
        }
        std::vector<std::string> await_resume() { return std::move(paths); }
    };
    ReadFiles read{pasteboard, {}};
    auto paths = co_await read;
    co_return paths;
}

// ---- The drop target ------------------------------------------------------

std::shared_ptr<DropTarget> DropTarget::create(platform::MainQueue& queue,
                                               std::function<std::shared_ptr<Native>()> native) {
    // The constructor is private, so `make_shared` can't reach it. A shared owner is required:
    // `entered` and `dropped` hand out weak pointers to this object.
    return std::shared_ptr<DropTarget>(new DropTarget(queue, std::move(native)));
}

Task<DropTarget::Contents> DropTarget::read(std::shared_ptr<platform::Pasteboard> pasteboard,
                                            platform::MainQueue& queue) {
    auto found = firstXml(*pasteboard, queue);
    auto xml = co_await found;
    // A drag taken for its Final Cut type whose text fails the check goes on to the file list, and
    // is then reported as "files", even with an empty list.
    if (xml) co_return Contents{std::move(xml->second), std::move(xml->first)};
    auto listed = files(*pasteboard);
    auto paths = co_await listed;
    co_return Contents{fileSummary(std::move(paths)), std::nullopt};
}

void DropTarget::emit(std::string_view name, const Json& payload) {
    if (auto n = native_()) n->emit(name, payload);
}

void DropTarget::entered(std::shared_ptr<platform::Pasteboard> pasteboard, DragPoint at) {
    if (!handles(pasteboard->types())) return;
    // Makes any earlier read stale. For example, an entry gets 1, its exit makes 2 and the next
    // entry gets 3; when the first read ends, 1 is not 3 and it stops.
    unsigned drag = ++drag_;
    at_ = at;
    over_.reset();
    contents_.reset();
    readFrom_.reset();
    detach(enter(weak_from_this(), std::move(pasteboard), drag));
}

Task<void> DropTarget::enter(std::weak_ptr<DropTarget> weak, std::shared_ptr<platform::Pasteboard> pasteboard,
                             unsigned drag) {
    try {
        platform::MainQueue& queue = weak.lock()->queue_;
        auto reading = read(pasteboard, queue);
        Contents contents = co_await reading;
        auto self = weak.lock();
        // Gone, left or dropped meanwhile: the page hears nothing of this entry.
        if (!self || self->drag_ != drag) co_return;
        // Copied, not moved: `over_` marks the drag as reported, while `contents_` keeps its own
        // summary for the drop.
        self->over_ = contents.summary;
        self->readFrom_ = std::move(pasteboard);
        self->contents_ = std::move(contents);
        // Uses the latest point, not the entry point: a drag that entered at (10, 10) and moved to
        // (40, 25) during the read is reported at (40, 25).
        self->emit("dragover", withPoint(*self->over_, self->at_));
    } catch (const std::exception& e) {
        // After a failed read `over_` and `contents_` stay empty, so moves and the exit are silent
        // and a drop reads the pasteboard again.
        g_printerr("framewick: a drag couldn't be read: %s\n", e.what());
    }
}

void DropTarget::moved(DragPoint at) {
    at_ = at;
    if (over_) emit("dragmove", withPoint(Json::object(), at));
}

void DropTarget::exited() {
    // Advanced even when nothing was reported yet, or a read ending after the exit would send a
    // late "dragover".
    ++drag_;
    if (over_) emit("dragleave", Json::object());
    over_.reset();
    contents_.reset();
    readFrom_.reset();
}

void DropTarget::dropped(std::shared_ptr<platform::Pasteboard> pasteboard, DragPoint at,
                         std::function<void()> finished) {
    ++drag_;
    // No "dragleave" after a drop.
    over_.reset();
    std::optional<Contents> contents;
    // Read on entry already: the pasteboard doesn't change during a drag.
    if (contents_ && readFrom_ == pasteboard) contents = std::move(contents_);
    // Moving from an optional leaves it engaged, so it is cleared explicitly; otherwise a later
    // drop could take the emptied contents.
    contents_.reset();
    readFrom_.reset();
    detach(drop(weak_from_this(), std::move(pasteboard), std::move(contents), at, std::move(finished)));
}

Task<void> DropTarget::drop(std::weak_ptr<DropTarget> weak, std::shared_ptr<platform::Pasteboard> pasteboard,
                            std::optional<Contents> contents, DragPoint at, std::function<void()> finished) {
    try {
        platform::MainQueue& queue = weak.lock()->queue_;
        if (!contents) {
            auto reading = read(pasteboard, queue);
            contents = co_await reading;
        }
        Json payload = std::move(contents->summary);
        // Only an XML drop gets this key; for files the paths are already in the summary.
        if (contents->xml) payload["xml"] = std::move(*contents->xml);
        // Written on a worker: with the whole XML the event is tens of
        // megabytes. The text is let go there too.
        auto writing = onWorker(queue, [payload = withPoint(std::move(payload), at)]() mutable {
            EventScript script = eventScript("drop", payload);
            payload = nullptr;
            return script;
        });
        EventScript script = co_await writing;
        if (auto self = weak.lock())
            if (auto n = self->native_()) n->emit(std::move(script));
    } catch (const std::exception& e) {
        g_printerr("framewick: a drop couldn't be read: %s\n", e.what());
    }
    // Outside the try block, so it is reached after a sent event, a missing target or bridge, and
    // a caught exception alike.
    finished();
}

// ---- Drag out -------------------------------------------------------------

Json dragCall(Native& n, const Json& args) {
    auto file = files::pageLocation(str(args, "path"));
    // An unusable path and an absent file fail with the same sentence, whereas a missing view or a
    // bad point just answers false.
    if (!file || !n.platform().files->exists(*file)) throw Fail(kNoTakeSentence);
    auto view = n.web.lock();
    if (!view) return false;
    double x = num(args, "x", 0), y = num(args, "y", 0);
    // No drag starts at a point that isn't one.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    // A view that isn't a drag source gives null here, and the answer is false.
    auto* source = dynamic_cast<platform::DragSource*>(view.get());
    return source && source->dragOut(*file, x, y);
}

}  // namespace fw::interchange
