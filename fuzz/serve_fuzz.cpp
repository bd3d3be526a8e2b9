// The line reading of `serve`: arbitrary bytes cut into lines, arriving in
// pieces of every size, each line read as one request. Whatever the bytes:
// the lines are those of the input (or reported overlong once), every line
// but a blank one gets exactly one reply line that is JSON, and its id is the
// line's id exactly as written.
//
// The first byte sets the size of the pieces the rest arrives in.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/ServeLines.h"
#include "bridge/JsonText.h"
#include "bridge/Utf8.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = data[0] % 64 + 1;
    constexpr std::size_t most = 2048;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::optional<std::string>> lines;
    fw::app::LineSplitter splitter([&](std::optional<std::string> line) { lines.push_back(std::move(line)); }, most);
    for (std::size_t at = 0; at < input.size(); at += piece) splitter.feed(input.substr(at, piece));
    splitter.finish();

    // The same lines as cutting the whole input at its line feeds.
    std::size_t at = 0;
    for (const auto& line : lines) {
        check(at <= input.size());
        auto end = input.find('\n', at);
        std::string_view expected = input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line) check(*line == expected);
        else check(expected.size() > most);
        at = end == std::string_view::npos ? input.size() + 1 : end + 1;
    }
    check(at >= input.size());

    for (const auto& line : lines) {
        fw::app::ServeRequest r = line ? fw::app::readServeLine(*line) : fw::app::overlongLine();
        if (r.kind == fw::app::ServeRequest::Kind::blank) continue;
        fw::Outcome o = r.kind == fw::app::ServeRequest::Kind::reply ? fw::Outcome::failure(r.error)
                                                                     : fw::Outcome::success(r.body);
        std::string reply = fw::app::replyLine(o, r.id);
        // JSON (an id may nest deeper than values are kept, and may be a
        // number beyond a double), and UTF-8.
        try {
            fw::parseJson(reply);
        } catch (const fw::JsonError& e) {
            check(e.kind == fw::JsonError::Kind::tooDeep);
        }
        check(fw::isUtf8(reply));
        if (line && r.id != "null") {
            auto written = fw::memberText(*line, "id");
            check(written.has_value());
            check(fw::isUtf8(*written) ? r.id == *written : r.id == fw::repairUtf8(*written));
        }
    }
    return 0;
}
