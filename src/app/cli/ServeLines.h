#pragma once
// The lines of `serve`: standard input cut into lines of bounded size, each
// line read as one request, and the reply line that answers it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/Json.h"
#include "bridge/Reply.h"

namespace fw::app {

// The longest line `serve` reads: room for the largest text a call takes,
// escaped. A longer line is answered with a sentence and skipped to its end.
inline constexpr std::size_t kMaxLineBytes = std::size_t{512} << 20;

// Cuts a stream of bytes into lines without holding more than one line (at
// most `most` bytes) at a time.
class LineSplitter {
public:
    // Each whole line without its line feed, or, for a line over `most` bytes,
    // std::nullopt once its end has been read.
    using Sink = std::function<void(std::optional<std::string>)>;
    explicit LineSplitter(Sink sink, std::size_t most = kMaxLineBytes) : sink_(std::move(sink)), most_(most) {}
    void feed(std::string_view bytes);
    // The end of the stream: a last line without a line feed is a line.
    void finish();

private:
    Sink sink_;
    std::size_t most_;
    std::string line_;
    bool overlong_ = false;
    bool started_ = false;
};

// What one line asks for.
struct ServeRequest {
    enum class Kind {
        blank,  // nothing: no reply
        reply,  // answered at once with `error`
        call,   // a call of the page: `body` for the bridge
        host,   // a command to the simulated Final Cut: `command` with `body`
    };
    Kind kind = Kind::blank;
    // The line's "id" as it was written, or null.
    std::string id = "null";
    Json body;
    std::string command;
    std::string error;
};

ServeRequest readServeLine(std::string_view line);
// The sentence for a line over `most` bytes.
ServeRequest overlongLine(std::size_t most = kMaxLineBytes);

// The reply line for one request: {"id":ID,"value":…} or {"id":ID,"error":…};
// `id` is JSON text as readServeLine gives it, or empty for none.
std::string replyLine(const Outcome& outcome, std::string_view id);

}  // namespace fw::app
