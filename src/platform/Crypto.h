#pragma once
// Cryptographic primitives: the system's secure random source, SHA-256 and
// Ed25519 signature checks.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace fw::platform {

class Crypto {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // A SHA-256 computation fed in pieces.
    class Sha256 {
    public:
        virtual ~Sha256() = default;
        virtual void update(std::string_view bytes) = 0;
        virtual Digest finish() = 0;
    };

    virtual ~Crypto() = default;
    // Fills `out` from the system's secure random source.
    virtual void random(std::span<std::uint8_t> out) = 0;
    virtual std::unique_ptr<Sha256> sha256() const = 0;
    // Whether `signature` is a valid Ed25519 signature (RFC 8032) of `message`
    // under the raw 32-byte public key `key`. Never throws.
    virtual bool verifyEd25519(std::string_view key, std::string_view signature, std::string_view message) const = 0;
};

}  // namespace fw::platform
