#pragma once
// The cryptographic primitives on OpenSSL 3 (EVP).
#include "platform/Crypto.h"

namespace fw::platform {

class OpenSslCrypto final : public Crypto {
public:
    void random(std::span<std::uint8_t> out) override;
    std::unique_ptr<Sha256> sha256() const override;
    bool verifyEd25519(std::string_view key, std::string_view signature, std::string_view message) const override;
};

}  // namespace fw::platform
