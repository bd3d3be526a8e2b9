#include "net/SignIn.h"

#include <bitset>
#include <cmath>
#include <coroutine>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "bridge/OpenUri.h"
#include "bridge/Percent.h"
#include "bridge/Utf8.h"
#include "net/Address.h"
#include "platform/Url.h"

namespace fw::net {

namespace {

// The query's parameters as text to text: names and values percent-decoded
// (bytes that do not make UTF-8 become U+FFFD), a missing value as "", the
// first value of a repeated name. Empty pieces ("a=1&&b=2") name nothing.
Json queryParameters(std::string_view query) {
    Json params = Json::object();
    for (;;) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            std::string name = repairUtf8(percentDecoded(piece.substr(0, eq)));
            std::string value = eq == std::string_view::npos ? "" : repairUtf8(percentDecoded(piece.substr(eq + 1)));
            params.emplace(std::move(name), std::move(value));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return params;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string signInPage(std::string_view title, std::string_view message) {
    std::string page =
        "<!doctype html><meta charset=utf-8><title>Framewick</title><body style='background:#0a0b0d;color:#f4efe4;"
        "font:16px system-ui;display:grid;place-items:center;height:100vh;margin:0'><div style='text-align:center'><b>";
    page += escapeHtml(title);
    page += "</b><p style='color:#9e9d95'>";
    page += escapeHtml(message);
    page += "</p></div>";
    return page;
}

HitHandler signInHandler(std::string state, std::string back, std::weak_ptr<Native> bridge) {
    return [state = std::move(state), back = std::move(back),
            bridge = std::move(bridge)](const std::string& target) -> HitAnswer {
        // The path exactly as sent (no dot segments resolved), percent-decoded.
        auto url = platform::parseUrl("http://127.0.0.1" + target, /*pathAsSent=*/true);
        if (!url || percentDecoded(url->path) != "/callback") return {404, ""};
        Json params = queryParameters(url->query);

        auto given = params.find("state");
        auto code = params.find("code");
        bool signedIn = given != params.end() && given->get_ref<const std::string&>() == state &&
                        code != params.end() && !code->get_ref<const std::string&>().empty();

        if (auto native = bridge.lock()) {
            native->emit("signin", params);
            // The bridge lives on the main thread: if this was the last
            // reference, it is let go of there, not here.
            platform::MainQueue& queue = native->queue();
            queue.post([native = std::move(native)] {});
        }
        if (signedIn) return {200, signInPage("Signed in", "You can go back to " + back + ".")};
        return {200, signInPage("Not signed in", "Go back to " + back + " and try again.")};
    };
}

std::optional<std::uint16_t> portFrom(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_unsigned:
        return static_cast<std::uint16_t>(value.get<std::uint64_t>());
    case Json::value_t::number_integer:
        // Two's complement conversion is arithmetic modulo 2^64, so -1 gives 65535.
        return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    case Json::value_t::number_float: {
        double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        double m = std::fmod(std::trunc(d), 65536.0);  // exact, in (-65536, 65536)
        if (m < 0) m += 65536.0;
        return static_cast<std::uint16_t>(m);
    }
    default:
        return std::nullopt;
    }
}

Json listenCall(Native& n, const Json& args) {
    // A second listen replaces the first, whatever comes of it.
    if (n.callback) {
        n.callback->stop();
        n.callback.reset();
    }
    std::string state = str(args, "state");
    std::string back = str(args, "back");
    if (back.empty()) back = "Final Cut Pro";
    if (const Json* list = arg(args, "ports"); list && list->is_array()) {
        // Each port is tried once, so that a long list costs at most one
        // attempt per port there is.
        std::bitset<65536> tried;
        for (const auto& element : *list) {
            auto port = portFrom(element);
            if (!port || tried[*port]) continue;
            tried[*port] = true;
            if (auto listener = Callback::create(*port, signInHandler(state, back, n.weak_from_this()))) {
                n.callback = listener;
                return Json{{"port", listener->port()}};
            }
        }
    }
    throw Fail(kPortsBusySentence);
}

Json unlistenCall(Native& n, const Json&) {
    if (n.callback) {
        n.callback->stop();
        n.callback.reset();
    }
    return true;
}

Task<Json> openCall(Native& n, const Json& args) {
    std::string url = str(args, "url");
    if (!openLinkAllowed(url)) throw Fail(kLinkRefusedSentence);
    OpenUri launch{n, std::move(url)};
    bool opened = co_await launch;
    co_return opened;
}

}  // namespace fw::net
