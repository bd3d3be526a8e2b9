#pragma once
// Sign-in helpers for the page: PKCE values (RFC 7636, S256), Ed25519
// signature checks and SHA-256 digests of files.
#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {
class Native;
}

namespace fw::net {

// Bytes read per piece by `hash`: memory stays at two pieces (one hashed, the
// next read ahead) whatever the file.
inline constexpr std::size_t kHashPieceBytes = 1'048'576;

// {"verifier": 64 chars, "challenge": 43, "state": 24}, base64url without padding.
Json pkce(Native& n, const Json& args);
// true when "sig" (standard Base64, 64 bytes) signs the UTF-8 "payload" under
// "key" (standard Base64 of a raw 32-byte Ed25519 key); false for anything else.
Json verify(Native& n, const Json& args);
// {"sha256": 64 lower-case hex digits, "size": bytes read} of the file at
// "path", read in pieces on a worker thread.
Task<Json> hash(Native& n, const Json& args);

}  // namespace fw::net
