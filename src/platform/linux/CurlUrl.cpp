// Links parsed by libcurl's URL parser: the one that the transfers use.
#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/Text.h"
#include "platform/linux/CurlHttp.h"

namespace fw::platform {
namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

}  // namespace

std::optional<Url> curlParseUrl(std::string_view text, bool pathAsSent) {
    // The parser takes a C string: a NUL inside would cut the link short.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<CURLU, UrlFree> u(curl_url());
    if (!u) return std::nullopt;
    // No default scheme: a link without one is refused, not guessed.
    if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME | (pathAsSent ? CURLU_PATH_AS_IS : 0)) != CURLUE_OK)
        return std::nullopt;
    Url url;
    auto whole = part(u.get(), CURLUPART_URL);
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    if (!whole || !scheme) return std::nullopt;
    // The parser gives the scheme in lower case; policies compare it as the
    // page wrote it.
    std::string_view written = text.substr(0, text.find(':'));
    if (!equalsIgnoringAsciiCase(written, *scheme)) return std::nullopt;
    url.text = std::move(*whole);
    url.scheme = std::string(written);
    url.host = part(u.get(), CURLUPART_HOST).value_or("");
    url.path = part(u.get(), CURLUPART_PATH).value_or("/");
    url.query = part(u.get(), CURLUPART_QUERY).value_or("");
    return url;
}

}  // namespace fw::platform
