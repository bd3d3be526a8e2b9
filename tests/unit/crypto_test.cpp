/*
 * Checks base64 decoding and the pkce, verify and hash calls against published vectors and digests
 * worked out separately. The calls go through the harness like messages from the page, so the
 * tests see the same values and sentences the page would. The hash tests write real files to a
 * temporary folder, and the last one counts the threads of the process while a thousand calls are
 * waiting.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "bridge/Base64.h"
#include "bridge/Workers.h"
#include "fakes/Fakes.h"

using fw::Json;
using fw::test::Harness;
namespace fs = std::filesystem;

namespace {

// Reads two digits at a time, so "d75a" gives the bytes D7 and 5A. An odd last digit is dropped
// and a pair that does not start with a hex digit makes stoi throw, so this suits only constants
// written here.
std::string unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

// The vectors are published in hex, while verify takes its key and signature in base64.
std::string b64hex(std::string_view h) { return fw::base64(unhex(h)); }

}  // namespace

TEST(Base64, StrictStandardDecoding) {
    EXPECT_EQ(fw::base64Decode(""), "");
    EXPECT_EQ(fw::base64Decode("TWE="), "Ma");
    EXPECT_EQ(fw::base64Decode("TQ=="), "M");
    // The two characters stand for 62 and 63, so the bits are 111110 111111 111110 111111, which
    // regroup into FB FF BF.
    EXPECT_EQ(fw::base64Decode("+/+/"), "\xfb\xff\xbf");
    // Beside wrong lengths, misplaced padding, the other alphabet and white space, two entries
    // have bits left over. "TR==" ends in 0001 and "TWF=" in 01 after the last full byte, where
    // strict decoding wants zeros.
    for (const char* bad : {"TWE", "TW=E", "TQ==TQ==", "-_-_", "TWE=\n", " TWE=", "TR==", "TWF=", "====", "T===", "TWE=="})
        EXPECT_FALSE(fw::base64Decode(bad)) << bad;
    // The first three bytes use the two characters that differ from standard base64. The fourth
    // gives "AQ", whose two padding signs are left off.
    EXPECT_EQ(fw::base64url("\xfb\xff\xbf\x01"), "-_-_AQ");
}

TEST(Pkce, VerifierChallengeAndState) {
    Harness h;
    std::set<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        Json v = h.call("pkce").value;
        std::string verifier = v["verifier"], challenge = v["challenge"], state = v["state"];
        EXPECT_EQ(verifier.size(), 64u);
        // A SHA-256 digest has 256 bits, and at 6 bits a character that takes 43 characters
        // without padding.
        EXPECT_EQ(challenge.size(), 43u);
        EXPECT_EQ(state.size(), 24u);
        for (const auto& s : {verifier, challenge, state}) {
            EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos) << s;
            seen.insert(s);
        }
        // The digest covers the characters of the verifier, not the bytes they encode, as the S256
        // method asks.
        auto sha = h.crypto.sha256();
        sha->update(verifier);
        auto d = sha->finish();
        EXPECT_EQ(challenge, fw::base64url(std::string(d.begin(), d.end())));
    }
    EXPECT_EQ(seen.size(), 6u) << "fresh values every call";
    // The S256 example of RFC 7636, appendix B.
    auto sha = h.crypto.sha256();
    sha->update("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    auto d = sha->finish();
    EXPECT_EQ(fw::base64url(std::string(d.begin(), d.end())), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Verify, Rfc8032VectorsAndEverythingElseIsFalse) {
    Harness h;
    // RFC 8032, section 7.1, tests 1 and 2.
    const std::string key1 = b64hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string sig1 = b64hex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    const std::string key2 = b64hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const std::string sig2 = b64hex(
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    // Equal to sig2 but for the last byte, 01 instead of 00. It still decodes to 64 bytes, so only
    // the signature check itself can turn it down.
    std::string bentSig = fw::base64(unhex(
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c01"));
    std::string urlKey = key2;
    // Rewrites the key in the base64url alphabet. The bytes meant are the same, yet verify has to
    // answer false because it takes only the standard one.
    for (char& c : urlKey) c = c == '+' ? '-' : c == '/' ? '_' : c;
    ASSERT_NE(urlKey, key2) << "the key must hold a + or / for this case";
    // The first two cases show that a missing payload counts as an empty one.
    struct Case {
        const char* what;
        Json args;
        bool valid;
    } cases[] = {
        {"test 1 (empty message)", {{"key", key1}, {"sig", sig1}}, true},
        {"test 1, payload given empty", {{"key", key1}, {"sig", sig1}, {"payload", ""}}, true},
        {"test 2", {{"key", key2}, {"sig", sig2}, {"payload", "r"}}, true},
        {"payload one character off", {{"key", key2}, {"sig", sig2}, {"payload", "s"}}, false},
        {"last signature byte changed", {{"key", key2}, {"sig", bentSig}, {"payload", "r"}}, false},
        {"other key", {{"key", key1}, {"sig", sig2}, {"payload", "r"}}, false},
        {"key in base64url", {{"key", urlKey}, {"sig", sig2}, {"payload", "r"}}, false},
        {"key with a line break", {{"key", key2 + "\n"}, {"sig", sig2}, {"payload", "r"}}, false},
        {"31-byte key", {{"key", fw::base64(unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f70751"))}, {"sig", sig1}}, false},
        {"63-byte signature", {{"key", key1}, {"sig", fw::base64(unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a10"))}}, false},
        {"no arguments", Json::object(), false},
        {"numbers", {{"key", 5}, {"sig", 6}}, false},
    };
    for (const auto& c : cases) {
        auto o = h.call("verify", c.args);
        // Malformed input is answered with false and is not an error, so ok holds in every case.
        EXPECT_TRUE(o.ok) << c.what;
        EXPECT_EQ(o.value, c.valid) << c.what;
    }
}

TEST(Hash, DigestsSizesAndSentences) {
    Harness h;
    auto empty = h.temp / "empty.bin", big = h.temp / "big.bin";
    std::ofstream(empty).close();
    {
        std::ofstream out(big, std::ios::binary);
        // The values run from 0 to 250 and repeat every 251 bytes. As 251 is prime, the pattern
        // never lines up with blocks of a power of two, so a block read twice or out of order
        // would change the digest.
        for (int i = 0; i < 3'000'000; ++i) out.put(static_cast<char>(i * 7 % 251));
    }
    auto e = h.call("hash", {{"path", empty.string()}});
    EXPECT_EQ(e.value, (Json{{"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}, {"size", 0}}));
    auto b = h.call("hash", {{"path", big.string()}});
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.value["size"], 3'000'000);
    // The digest `sha256sum` gives for the same bytes.
    EXPECT_EQ(b.value["sha256"], "3f373df6c0a5a6c30b2e54e392d4914341a43be89d43bacde82bd48506cba305");

    auto missing = (h.temp / "missing.bin").string();
    EXPECT_EQ(h.call("hash", {{"path", missing}}).error, "There's no file at " + missing + ".");
    // If the path were cut at the zero byte, it would name empty.bin, which exists, and the call
    // would succeed. The sentence shows the byte as a visible symbol instead.
    std::string nul = empty.string() + std::string(1, '\0');
    EXPECT_EQ(h.call("hash", {{"path", nul}}).error, "There's no file at " + empty.string() + "\u2400.");
    EXPECT_EQ(h.call("hash").error, "There's no file at .");
    // The link leads to a device that never ends, so the call has to turn it down by its kind
    // before reading it.
    fs::create_symlink("/dev/zero", h.temp / "zero");
    EXPECT_EQ(h.call("hash", {{"path", (h.temp / "zero").string()}}).error,
              "The item at " + (h.temp / "zero").string() + " isn't a file.");
    EXPECT_EQ(h.call("hash", {{"path", h.temp.path().string()}}).error,
              "The item at " + h.temp.path().string() + " isn't a file.");
}

namespace {
// Reads the count the Linux kernel reports for this process. The 8 skips "Threads:", and stoi
// skips the white space after it. The result is -1 where there is no such line.
int threadsNow() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}
}  // namespace

TEST(Hash, AThousandInFlightShareTheWorkerPool) {
    Harness h;
    auto file = h.temp / "small.bin";
    std::ofstream(file) << "abc";
    h.call("hash", {{"path", file.string()}});  // the pool is running
    const int before = threadsNow();
    constexpr int kCalls = 1000;
    int answered = 0, most = before;
    // All thousand messages are handed over before the loop runs, so none can be answered until
    // the wait below.
    for (int i = 0; i < kCalls; ++i)
        h.native->receive(Json{{"fn", "hash"}, {"args", {{"path", file.string()}}}}, fw::Responder([&](fw::Outcome o) {
                              EXPECT_TRUE(o.ok) << o.error;
                              ++answered;
                          }));
    // The condition also takes the sample: each time it is checked, most keeps the highest thread
    // count seen so far.
    ASSERT_TRUE(h.runUntil([&] {
        most = std::max(most, threadsNow());
        return answered == kCalls;
    }, std::chrono::seconds(60)));
    EXPECT_LE(most, before) << "no thread beyond the pool's " << fw::workers::count();
}
