/*
 * Serves three page calls: random sign-in values, a signature check and a file digest. The first
 * two answer at once, while the digest is a coroutine that leaves its reading and hashing to a
 * worker and turns the outcome into JSON or an exception once resumed.
 */
#include "net/Crypto.h"
#include "platform/Text.h"

#include <vector>

#include "bridge/Args.h"
#include "bridge/Base64.h"
#include "bridge/Fail.h"
#include "bridge/Native.h"
#include "files/PagePath.h"

namespace fw::net {
namespace {

using platform::Crypto;
using Status = platform::Files::Contents::Status;

std::string randomBytes(Crypto& crypto, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    crypto.random(bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string view(const Crypto::Digest& d) { return std::string(d.begin(), d.end()); }

std::string hex(const Crypto::Digest& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        // High four bits first, so 0xA7 gives "a7" and 0x05 keeps its leading zero as "05".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

Json pkce(Native& n, const Json&) {
    Crypto& crypto = *n.platform().crypto;
    // 48 is a multiple of three, so Base64 fills exactly 64 characters with nothing to pad.
    std::string verifier = base64url(randomBytes(crypto, 48));
    auto digest = crypto.sha256();
    // The digest covers the 64 characters of the encoded verifier, not the 48 raw bytes: the other
    // side only sees the text and hashes that.
    digest->update(verifier);
    std::string challenge = base64url(view(digest->finish()));
    std::string state = base64url(randomBytes(crypto, 18));
    return Json{{"verifier", std::move(verifier)}, {"challenge", std::move(challenge)}, {"state", std::move(state)}};
}

Json verify(Native& n, const Json& args) {
    auto key = base64Decode(str(args, "key"));
    auto sig = base64Decode(str(args, "sig"));
    // Text that doesn't decode counts as a failed check, not as an error thrown to the page.
    if (!key || !sig) return false;
    return n.platform().crypto->verifyEd25519(*key, *sig, str(args, "payload"));
}

Task<Json> hash(Native& n, const Json& args) {
    std::string path = str(args, "path");
    // Shared by two failures: a path that maps to no location, and a location where nothing is
    // found.
    const std::string noFile = "There's no file at " + shortened(path) + ".";
    auto location = files::pageLocation(path);
    if (!location) throw Fail(noFile);
    struct Hashed {
        platform::Files::Contents read;
        Crypto::Digest digest{};
        std::uint64_t size = 0;
    };
    const platform::Files& fs = *n.platform().files;
    const Crypto& crypto = *n.platform().crypto;
    // Named awaiter: see onWorker.
    auto hashing = onWorker(n.queue(), [&fs, &crypto, location = *location] {
        Hashed h;
        auto sha = crypto.sha256();
        h.read = fs.readPieces(location, kHashPieceBytes, [&](std::string_view piece) {
            sha->update(piece);
            // Counts the bytes actually hashed, so size and digest describe the same data even if
            // the file changes meanwhile.
            h.size += piece.size();
        });
        // After a failed read the digest stays zeroed; the switch below throws before it could be
        // returned.
        if (h.read.status == Status::ok) h.digest = sha->finish();
        return h;
    });
    Hashed h = co_await hashing;
    switch (h.read.status) {
    case Status::ok: break;
    case Status::missing: throw Fail(noFile);
    case Status::notAFile: throw Fail("The item at " + path + " isn't a file.");
    case Status::tooLarge:  // reading in pieces knows no limit; never empty-handed all the same
    case Status::failed:
        throw platform::SystemError(h.read.error.empty() ? "The file at " + path + " couldn't be read." : h.read.error);
    }
    co_return Json{{"sha256", hex(h.digest)}, {"size", h.size}};
}

}  // namespace fw::net
