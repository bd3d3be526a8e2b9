#pragma once
// Links as the HTTP client reads them. Whatever decides whether a link may be
// used looks at these parts, never at the text itself, so the decision and
// the transfer agree on what the link names.
#include <optional>
#include <string>
#include <string_view>

namespace fw::platform {

struct Url {
    std::string text;    // the whole link, normalised
    std::string scheme;  // exactly as written ("HTTPS" stays upper case)
    std::string host;    // as the client connects to it ("127.0.0.1", "example.com", "[::1]",
                         // "xn--bcher-kva.example")
    std::string shownHost;  // as a person reads it ("bücher.example")
    int port = 0;        // the port connected to (the scheme's own when the link names none)
    std::string path;    // percent-encoded, "/" at least
    std::string query;   // percent-encoded, without "?"; "" when none
};

// The parts of the absolute link `text`; nothing when it does not parse or
// names no scheme (a link without "scheme:" is not guessed at). An
// international host name is written in its ASCII form (IDNA) in `text` and
// `host`. With `pathAsSent`, dot segments of the path stay as they are.
std::optional<Url> parseUrl(std::string_view text, bool pathAsSent = false);

}  // namespace fw::platform
