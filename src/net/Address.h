#pragma once
// Which links the bridge will touch, the building of one HTTP request from
// the page's arguments, and the two media-type tables of the transfer calls.
#include <optional>
#include <string_view>

#include "bridge/Json.h"
#include "platform/Http.h"
#include "platform/Url.h"

namespace fw::net {

inline constexpr const char* kAddressRefused = "That address isn't allowed.";

// Links for request, stream and upload: https to any host, or plain http to
// the host 127.0.0.1 exactly (any port).
bool transferLinkAllowed(std::string_view text);
// https to any host: links to download, and links `open` hands to the browser.
bool httpsLink(std::string_view text);
// The parts of an https link; nothing for any other text.
std::optional<platform::Url> httpsUrl(std::string_view text);
inline bool openLinkAllowed(std::string_view text) { return httpsLink(text); }

// The request the page describes in `args` ("url", "method", "headers",
// "body"), with `method` when the page names none and an idle time-out of 60
// seconds. Throws Fail kAddressRefused when the link is not allowed (nothing
// else is read then). Headers whose value is not text are skipped; a body
// that is not text is no body.
platform::Http::Request urlRequest(const Json& args, std::string_view method);

// The extension of a saved file for a media type ("image/webp" -> "webp"),
// and the media type sent for an extension ("m4a" -> "audio/mp4"); both
// lower case, compared exactly.
std::optional<std::string_view> extFor(std::string_view mediaType);
std::optional<std::string_view> typeFor(std::string_view extension);

}  // namespace fw::net
