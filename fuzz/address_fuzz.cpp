// The address rules of the network calls on links made of arbitrary bytes,
// held against libcurl's URL parser, which reads the same links for the
// transfers. Whatever the bytes:
//   - a link the rules allow is one libcurl reads, and what is sent is that
//     reading, which reads back the same (what was checked is what is used);
//   - what is sent has no space or control character, and its host is ASCII;
//   - https links go to https; plain http only to the host 127.0.0.1, both as
//     libcurl reads it and as the link writes it;
//   - a redirect from an allowed link (the part after the first line feed is
//     its Location) leads only where the same rules allow, and a redirect
//     that names no host keeps the host of the link.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "net/Address.h"
#include "platform/linux/CurlHttp.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// No space or control character (a path may keep its UTF-8 bytes; the host
// is in its ASCII form).
bool sendable(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

// Checks one allowed link; gives what libcurl makes of it.
fw::platform::Url allowed(std::string_view link, bool httpsOnly) {
    auto url = fw::platform::curlParseUrl(link);
    check(url.has_value());
    check(sendable(url->text));
    for (unsigned char c : url->host) check(c < 0x80);
    auto again = fw::platform::curlParseUrl(url->text);
    check(again && again->text == url->text && again->host == url->host && again->port == url->port);
    if (url->scheme == "https") return *url;
    check(!httpsOnly && url->scheme == "http" && url->host == "127.0.0.1" && again->host == "127.0.0.1");
    // The link writes the address itself, right after "//" or user
    // information, and ends it there.
    bool written = false;
    for (auto at = link.find("127.0.0.1"); at != std::string_view::npos; at = link.find("127.0.0.1", at + 1)) {
        bool before = (at >= 2 && link.substr(at - 2, 2) == "//") || (at >= 1 && link[at - 1] == '@');
        std::string_view rest = link.substr(at + 9);
        bool after = rest.empty() || std::string_view(":/?#").find(rest.front()) != std::string_view::npos;
        written = written || (before && after);
    }
    check(written);
    return *url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view link = input.substr(0, input.find('\n'));
    std::optional<std::string_view> location;
    if (link.size() < input.size()) location = input.substr(link.size() + 1);

    bool transfer = fw::net::transferLinkAllowed(link);
    bool https = fw::net::httpsLink(link);
    check(!https || transfer);  // every https link is also one to transfer
    if (https) allowed(link, true);
    if (!transfer) return 0;
    fw::platform::Url from = allowed(link, false);

    if (!location) return 0;
    auto target = fw::platform::redirectTarget(from.text, *location);
    if (!target) return 0;
    // The rules of the first link: https stays https.
    bool followed = from.scheme == "https" ? fw::net::httpsLink(*target) : fw::net::transferLinkAllowed(*target);
    if (!followed) return 0;
    fw::platform::Url to = allowed(*target, from.scheme == "https");
    // A path, a query or a fragment of the same link.
    char first = location->empty() ? '\0' : location->front();
    bool samePlace = !location->starts_with("//") && !location->starts_with("/\\") &&
                     (first == '/' || first == '?' || first == '#' || first == '.');
    if (samePlace) check(to.host == from.host && to.port == from.port);
    return 0;
}
