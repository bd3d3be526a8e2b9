// Links parsed by libcurl's URL parser: the one that the transfers use.
#include <curl/curl.h>
#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "platform/Text.h"
#include "platform/linux/CurlHttp.h"

namespace fw::platform {
namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// The ASCII form of an international host name (UTS #46 processing, as
// browsers do), whatever the process's locale; nothing when it has none.
std::optional<std::string> asciiHost(const std::string& host) {
    for (int flags : {IDN2_NONTRANSITIONAL, IDN2_TRANSITIONAL}) {
        char* out = nullptr;
        if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), reinterpret_cast<uint8_t**>(&out), flags) ==
                IDN2_OK &&
            out) {
            std::string ascii(out);
            idn2_free(out);
            return ascii;
        }
        idn2_free(out);
    }
    return std::nullopt;
}

// An ASCII host name as a person reads it: "xn--bcher-kva.example" is
// "bücher.example"; any other name stays as it is.
std::string shownName(const std::string& host) {
    if (host.find("xn--") == std::string::npos && host.find("XN--") == std::string::npos) return host;
    char* out = nullptr;
    std::string shown = host;
    if (idn2_to_unicode_8z8z(host.c_str(), &out, 0) == IDN2_OK && out) shown = out;
    idn2_free(out);
    return shown;
}

// The scheme of a link as written: letters, digits, "+", "-" and "." after a
// letter, up to the first ":"; empty when the text starts otherwise.
std::string_view writtenScheme(std::string_view text) {
    std::size_t i = 0;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text[0])) return {};
    while (i < text.size() && (letter(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.'))
        ++i;
    return i < text.size() && text[i] == ':' ? text.substr(0, i) : std::string_view();
}

}  // namespace

namespace {

// One reading of `text` by libcurl's parser, with an international host name
// in its ASCII form.
std::optional<Url> readOnce(std::string_view text, bool pathAsSent) {
    // The parser takes a C string: a NUL inside would cut the link short.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    // No default scheme: a link without one is refused, not guessed.
    if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME | (pathAsSent ? CURLU_PATH_AS_IS : 0)) != CURLUE_OK)
        return std::nullopt;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    // The parser gives the scheme in lower case; policies compare it as the
    // page wrote it.
    std::string_view written = text.substr(0, text.find(':'));
    if (!equalsIgnoringAsciiCase(written, *scheme)) return std::nullopt;
    Url url;
    url.host = part(u.get(), CURLUPART_HOST).value_or("");
    url.shownHost = shownName(url.host);
    if (!isAscii(url.host)) {
        // libcurl would convert the name by the process's locale, and fail
        // in most; the transfer is given the ASCII form instead.
        auto converted = asciiHost(url.host);
        if (!converted || curl_url_set(u.get(), CURLUPART_HOST, converted->c_str(), 0) != CURLUE_OK)
            return std::nullopt;
        url.host = std::move(*converted);
    }
    auto whole = part(u.get(), CURLUPART_URL);
    if (!whole) return std::nullopt;
    url.text = std::move(*whole);
    url.scheme = std::string(written);
    if (auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) url.port = std::atoi(port->c_str());
    url.path = part(u.get(), CURLUPART_PATH).value_or("/");
    url.query = part(u.get(), CURLUPART_QUERY).value_or("");
    return url;
}

}  // namespace

std::optional<Url> curlParseUrl(std::string_view text, bool pathAsSent) {
    auto url = readOnce(text, pathAsSent);
    if (!url) return std::nullopt;
    // The transfer is handed `url->text` and reads it again, and one reading
    // doesn't always give what the next one does: a host that is decoded
    // ("7%2e211") or converted ("\u00AD127.1") to a spelling of an address is
    // written as the address only the next time ("7.0.0.211", "127.0.0.1").
    // The link is read until its text stands still, so what the rules check
    // is what the transfer connects to.
    for (int reading = 0; reading < 3; ++reading) {
        auto again = readOnce(url->text, pathAsSent);
        if (!again) return std::nullopt;
        if (again->text == url->text) return url;
        // Shown as the page wrote it; compared as the transfer will read it.
        again->scheme = std::move(url->scheme);
        again->shownHost = std::move(url->shownHost);
        url = std::move(again);
    }
    return std::nullopt;
}

std::optional<std::string> redirectTarget(std::string_view from, std::string_view location) {
    if (location.empty() || location.find('\0') != std::string_view::npos) return std::nullopt;
    // A link of its own is looked at exactly as the server wrote it, so that
    // the rules see its host as written, not as the parser rewrites it.
    if (!writtenScheme(location).empty()) return std::string(location);
    auto base = curlParseUrl(from);
    if (!base) return std::nullopt;
    if (location.starts_with("//")) return base->scheme + ":" + std::string(location);
    // A path on the same host: the host stays the one already allowed.
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base->text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return part(u.get(), CURLUPART_URL);
}

}  // namespace fw::platform
