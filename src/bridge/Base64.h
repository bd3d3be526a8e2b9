#pragma once
// Base64 (RFC 4648): the standard alphabet with padding, as bytes travel to
// the page, and the URL-safe form without padding.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

std::string base64(std::string_view bytes);
// The length of the Base64 text of `n` bytes.
constexpr std::size_t base64Length(std::size_t n) { return (n + 2) / 3 * 4; }
// Appends the Base64 of `bytes` to `out`, padded at the end when its length
// isn't a multiple of 3; a text made of several appends is the text of the
// bytes joined when all but the last are multiples of 3 long.
void base64Append(std::string& out, std::string_view bytes);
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
