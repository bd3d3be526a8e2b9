/*
 * Random bytes, SHA-256 digests and Ed25519 checks, done through OpenSSL. A digest object owns one
 * context, started in its constructor, fed by updates and read once by finish, which ends it.
 * Failures while drawing random bytes or hashing throw SystemError, whereas the signature check
 * answers false for a malformed key, a wrong signature and a library failure alike.
 */
#include "platform/linux/OpenSslCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "platform/SystemError.h"

namespace fw::platform {
namespace {

class EvpSha256 final : public Crypto::Sha256 {
public:
    EvpSha256() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
            throw SystemError("The system couldn't start a SHA-256 digest.");
    }
    ~EvpSha256() override { EVP_MD_CTX_free(ctx_); }
    void update(std::string_view bytes) override {
        if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1)
            throw SystemError("The system couldn't compute a SHA-256 digest.");
    }
    Crypto::Digest finish() override {
        Crypto::Digest d{};
        unsigned int n = 0;
        // The reported length must fill the whole Digest, or nothing is returned.
        if (EVP_DigestFinal_ex(ctx_, d.data(), &n) != 1 || n != d.size())
            throw SystemError("The system couldn't compute a SHA-256 digest.");
        return d;
    }

private:
    EVP_MD_CTX* ctx_;
};

}  // namespace

void OpenSslCrypto::random(std::span<std::uint8_t> out) {
    if (!out.empty() && RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        throw SystemError("The system's secure random source isn't available.");
}

std::unique_ptr<Crypto::Sha256> OpenSslCrypto::sha256() const { return std::make_unique<EvpSha256>(); }

bool OpenSslCrypto::verifyEd25519(std::string_view key, std::string_view signature, std::string_view message) const {
    if (key.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the message goes in whole, in one
    // call.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Freeing a null context does nothing, so this also serves when none could be made.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace fw::platform
