#include "net/Address.h"

#include <array>
#include <utility>

#include "bridge/Args.h"
#include "bridge/Fail.h"
#include "platform/Url.h"

namespace fw::net {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr std::array<Row, 9> kExtFor{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
    {"video/mp4", "mp4"},
    {"video/quicktime", "mov"},
    {"audio/mpeg", "mp3"},
    {"audio/wav", "wav"},
    {"audio/x-wav", "wav"},
    {"audio/mp4", "m4a"},
}};

constexpr std::array<Row, 9> kTypeFor{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
}};

std::optional<std::string_view> lookup(const std::array<Row, 9>& table, std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return v;
    return std::nullopt;
}

// The host of an absolute link exactly as written: after "scheme://" and
// any user information, before the port, path, query or fragment. Empty
// when the link is not written that way.
std::string_view writtenHost(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return {};
    std::string_view authority = text.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

// The parsed link when request, stream and upload may use it. Plain http is
// for the loopback address written as 127.0.0.1, and nothing else: not
// 127.1, 2130706433, 0x7f000001 or 0177.0.0.1, which the parser reads as the
// same address, and not "localhost", which any name server may answer. The
// parser must read the same host as the text shows.
std::optional<platform::Url> forTransfer(std::string_view text) {
    auto url = platform::parseUrl(text);
    if (!url) return std::nullopt;
    if (url->scheme == "https") return url;
    if (url->scheme == "http" && url->host == "127.0.0.1" && writtenHost(text) == "127.0.0.1") return url;
    return std::nullopt;
}

}  // namespace

bool transferLinkAllowed(std::string_view text) { return forTransfer(text).has_value(); }

std::optional<platform::Url> httpsUrl(std::string_view text) {
    auto url = platform::parseUrl(text);
    if (url && url->scheme == "https") return url;
    return std::nullopt;
}

bool httpsLink(std::string_view text) { return httpsUrl(text).has_value(); }

platform::Http::Request urlRequest(const Json& args, std::string_view method) {
    auto url = forTransfer(str(args, "url"));
    if (!url) throw Fail(kAddressRefused);
    platform::Http::Request r;
    r.url = url->text;
    const Json* m = arg(args, "method");
    r.method = m && m->is_string() ? m->get<std::string>() : std::string(method);
    if (const Json* headers = arg(args, "headers"); headers && headers->is_object())
        for (const auto& [name, value] : headers->items())
            if (value.is_string()) r.headers.emplace_back(name, value.get<std::string>());
    if (const Json* body = arg(args, "body"); body && body->is_string()) r.body = body->get<std::string>();
    r.idle = std::chrono::seconds(60);
    // Redirects keep to the rules the page's own link had to meet, and from
    // https never lead back to plain http.
    if (url->scheme == "https") r.follows = httpsLink;
    else r.follows = transferLinkAllowed;
    return r;
}

std::optional<std::string_view> extFor(std::string_view mediaType) { return lookup(kExtFor, mediaType); }
std::optional<std::string_view> typeFor(std::string_view extension) { return lookup(kTypeFor, extension); }

}  // namespace fw::net
