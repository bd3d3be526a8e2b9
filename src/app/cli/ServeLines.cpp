/*
 * Takes a request line from raw bytes to its reply: LineSplitter cuts the stream, readServeLine
 * sorts each line into a kind of request, and replyLine writes the answer. The id travels through
 * as JSON text and not as a parsed value.
 */
#include "app/cli/ServeLines.h"

#include "bridge/JsonText.h"
#include "bridge/LargeBuffers.h"
#include "bridge/Utf8.h"
#include "platform/Text.h"

namespace fw::app {

// Pieces may end anywhere, since the unfinished line is kept between calls: "ab" and then "c\nd\n"
// gives "abc" and "d".
void LineSplitter::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        started_ = true;
        auto end = bytes.find('\n');
        std::string_view part = bytes.substr(0, end);
        if (!overlong_) {
            // Tested before appending, so the stored line never passes the limit. With a limit of
            // 4, "abcd" is kept and "abcde" is overlong.
            if (line_.size() + part.size() > most_) {
                overlong_ = true;
                // Swapping with an empty string gives the memory back, which clear() need not do.
                std::string().swap(line_);
            } else {
                line_ += part;
            }
        }
        if (end == std::string_view::npos) return;
        bytes.remove_prefix(end + 1);
        if (overlong_) sink_(std::nullopt);
        else sink_(std::exchange(line_, {}));
        overlong_ = false;
        // Keeps finish from reporting an extra empty line after a stream that ends in a line feed.
        started_ = false;
    }
}

void LineSplitter::finish() {
    if (!started_) return;
    if (overlong_) sink_(std::nullopt);
    else sink_(std::exchange(line_, {}));
    overlong_ = false;
    started_ = false;
}

namespace {

ServeRequest answer(std::string sentence, std::string id = "null") {
    ServeRequest r;
    r.kind = ServeRequest::Kind::reply;
    r.error = std::move(sentence);
    r.id = std::move(id);
    return r;
}

}  // namespace

ServeRequest overlongLine(std::size_t most) {
    return answer("That line is longer than the " + withCommas(most) + " bytes a line can hold.");
}

ServeRequest readServeLine(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return {};
    Json body;
    std::string id = "null";
    try {
        body = parseJson(line);
    } catch (const JsonError& e) {
        if (e.kind == JsonError::Kind::notJson) return answer("That line isn't JSON.");
        // Deep, but JSON: its id can still be given back.
        if (auto text = memberText(line, "id")) id = isUtf8(*text) ? std::string(*text) : repairUtf8(*text);
        return answer("That line nests values more than " + withCommas(kMaxJsonDepth) + " deep.", std::move(id));
    }
    ServeRequest r;
    if (body.is_object()) {
        // The id goes back exactly as written: 1.0, -0.0, 1e400 and integers
        // of any length stay what they were.
        if (auto text = memberText(line, "id")) r.id = isUtf8(*text) ? std::string(*text) : repairUtf8(*text);
        if (auto h = body.find("host"); h != body.end()) {
            r.kind = ServeRequest::Kind::host;
            // `h` points into `body`, so the command is copied out before the body is moved. A
            // "host" that isn't a string becomes an empty command.
            r.command = h->is_string() ? h->get<std::string>() : "";
            r.body = std::move(body);
            return r;
        }
    }
    // JSON that isn't an object also ends here, with the id null.
    r.kind = ServeRequest::Kind::call;
    r.body = std::move(body);
    return r;
}

std::string replyLine(const Outcome& o, std::string_view id) {
    // Measured first and written once into a text of its final size: a reply
    // may carry a body of many megabytes, which is then never copied.
    const Json error = o.ok ? Json() : Json(o.error);
    const MeasuredJson text(o.ok ? o.value : error, JsonStyle{BadUtf8::Replace});
    constexpr std::string_view idKey = "\"id\":", valueKey = "\"value\":", errorKey = "\"error\":";
    std::string line;
    // Both keys have 8 characters, so errorKey stands for either. Id 7 with the value true needs 2
    // + 5 + 1 + 1 + 8 + 4 = 21 bytes.
    reserveLarge(line, 2 + idKey.size() + id.size() + 1 + errorKey.size() + text.size());
    line += '{';
    if (!id.empty()) {
        line += idKey;
        line += id;
        line += ',';
    }
    line += o.ok ? valueKey : errorKey;
    text.appendTo(line);
    line += '}';
    return line;
}

}  // namespace fw::app
