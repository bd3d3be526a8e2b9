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
    std::string host;    // as the client connects to it ("127.0.0.1", "example.com", "[::1]")
    std::string path;    // percent-encoded, "/" at least
    std::string query;   // percent-encoded, without "?"; "" when none
};

// The parts of the absolute link `text`; nothing when it does not parse or
// names no scheme (a link without "scheme:" is not guessed at). With
// `pathAsSent`, dot segments of the path stay as they are.
std::optional<Url> parseUrl(std::string_view text, bool pathAsSent = false);

}  // namespace fw::platform
