#pragma once
// Signing in through the system browser: the page opens the service's sign-in
// link with `open`, and the service sends the browser back to the loopback
// listener started by `listen`, which hands the callback's parameters to the
// page as the event "signin".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/Json.h"
#include "bridge/Task.h"
#include "net/Listener.h"

namespace fw {
class Native;
}

namespace fw::net {

inline constexpr const char* kPortsBusySentence =
    "Final Cut couldn't open a local sign-in address (ports 47841-47850 are busy).";
inline constexpr const char* kLinkRefusedSentence = "That link isn't allowed.";

// {"port": n}: listens on the first of "ports" that can be taken, for a
// callback carrying "state"; the sign-in page names "back". Replaces the
// listener that was running.
Json listenCall(Native& n, const Json& args);
// Stops and drops the listener, if any; always true.
Json unlistenCall(Native& n, const Json& args);
// Hands the https link "url" to the user's default browser; true when the
// desktop took it, false when it could not.
Task<Json> openCall(Native& n, const Json& args);

// The answer to one request target on the sign-in listener: the sign-in page
// for "/callback" (and "signin" with its parameters to the bridge, when it
// still exists), an empty 404 for anything else.
HitHandler signInHandler(std::string state, std::string back, std::weak_ptr<Native> bridge);

// The small page the browser shows after the callback; `title` and `message`
// are shown as text.
std::string signInPage(std::string_view title, std::string_view message);

// `text` with & < > " ' written as character references.
std::string escapeHtml(std::string_view text);

// A port from one element of "ports": a number, as an unsigned 16-bit value
// (modulo 65,536, after dropping any fraction); none for anything else.
std::optional<std::uint16_t> portFrom(const Json& value);

// True when `url` parses as an absolute link whose scheme is written exactly "https".

}  // namespace fw::net
