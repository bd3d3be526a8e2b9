#pragma once
// Drag and drop between the panel and Final Cut (or the file browser).
//
// Drag in: the panel's view hands each drag to a `DropTarget`. Drags that
// carry Final Cut XML or files are taken here and reported to the page as
// "dragover" (what is coming and where), "dragmove" (where), "dragleave"
// and "drop" (the whole XML, or the paths, and where); every other drag is
// left to the web view, whose page sees ordinary web drag events.
//
// Drag out: the call `drag` asks the view to start a system drag of one file.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Json.h"
#include "bridge/Task.h"
#include "platform/MainQueue.h"
#include "platform/Pasteboard.h"

namespace fw {
class Native;
}

namespace fw::interchange {

// Final Cut's pasteboard types for its XML: the plain one, then v1-5 to v1-16.
const std::vector<std::string>& fcpTypes();
// The prefix every one of them begins with; later versions count as well.
inline constexpr std::string_view kFcpTypePrefix = "com.apple.finalcutpro.xml";

// Whether a drag offering `types` is taken here: one of them begins with the
// Final Cut prefix or is the file-list type.
bool handles(const std::vector<std::string>& types);
// The Final Cut XML on the pasteboard: for each Final Cut type in order, its
// string, else its bytes, when that is UTF-8 text containing "<fcpxml".
// Nothing when no type has such text. Checks run on a worker thread.
Task<std::optional<std::string>> fcpXML(platform::Pasteboard& pasteboard, platform::MainQueue& queue);
// The file paths on the pasteboard, in order.
Task<std::vector<std::string>> files(platform::Pasteboard& pasteboard);

// A point in the page's CSS pixels (origin top-left, y downwards).
struct DragPoint {
    double x = 0, y = 0;
};

// The drop target's side of drags over one view. Main thread only.
class DropTarget : public std::enable_shared_from_this<DropTarget> {
public:
    // Events go to the bridge `native` gives at the time (none: no events).
    static std::shared_ptr<DropTarget> create(platform::MainQueue& queue,
                                              std::function<std::shared_ptr<Native>()> native);

    // A drag entered the view. When `handles` takes it, its contents are read
    // and "dragover" follows with them and the latest point.
    void entered(std::shared_ptr<platform::Pasteboard> pasteboard, DragPoint at);
    // The drag moved: "dragmove" once "dragover" has gone.
    void moved(DragPoint at);
    // The drag left without a drop: "dragleave" when "dragover" went; once.
    void exited();
    // The drag was dropped on the view: "drop" with the contents and `at`;
    // `finished` runs once the drop has been handled (also when no event
    // could be sent), possibly before this returns.
    void dropped(std::shared_ptr<platform::Pasteboard> pasteboard, DragPoint at, std::function<void()> finished);

    // The summary of the drag that is over the view and was reported, if any.
    const std::optional<Json>& over() const { return over_; }

private:
    DropTarget(platform::MainQueue& queue, std::function<std::shared_ptr<Native>()> native)
        : queue_(queue), native_(std::move(native)) {}
    // What a taken drag carries: the summary of its XML and the XML, or its files.
    struct Contents {
        Json summary;
        std::optional<std::string> xml;
    };
    static Task<Contents> read(std::shared_ptr<platform::Pasteboard> pasteboard, platform::MainQueue& queue);
    static Task<void> enter(std::weak_ptr<DropTarget> self, std::shared_ptr<platform::Pasteboard> pasteboard,
                            unsigned drag);
    // Sends "drop" with `contents`, read from `pasteboard` first when there
    // are none yet.
    static Task<void> drop(std::weak_ptr<DropTarget> self, std::shared_ptr<platform::Pasteboard> pasteboard,
                           std::optional<Contents> contents, DragPoint at, std::function<void()> finished);
    void emit(std::string_view name, const Json& payload);

    platform::MainQueue& queue_;
    std::function<std::shared_ptr<Native>()> native_;
    // Counts drags (and their ends), so a read that finishes late knows
    // whether its drag is still the current one.
    unsigned drag_ = 0;
    DragPoint at_;
    std::optional<Json> over_;
    // The contents read on entry, kept for the drop of the same drag.
    std::shared_ptr<platform::Pasteboard> readFrom_;
    std::optional<Contents> contents_;
};

// `drag`: starts a system drag of the file at "path" from the panel at the
// page's point ("x", "y"); true when a drag started.
Json dragCall(Native& n, const Json& args);

inline constexpr const char* kNoTakeSentence = "That take isn't on this Mac yet.";

}  // namespace fw::interchange
