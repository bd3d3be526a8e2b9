#pragma once
// Base64 (RFC 4648): the standard alphabet with padding, as bytes travel to
// the page, and the URL-safe form without padding.
#include <optional>
#include <string>
#include <string_view>

namespace fw {

std::string base64(std::string_view bytes);
// The same without vector instructions, as `base64` works where the
// processor has none.
std::string base64Narrow(std::string_view bytes);
// "+" as "-", "/" as "_", no "=".
std::string base64url(std::string_view bytes);
// Standard Base64 read strictly: only the alphabet, a length that is a
// multiple of four, padding only at the end and unused bits zero. Anything
// else (spaces and line breaks included) gives nothing.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace fw
