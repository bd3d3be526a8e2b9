#include <gtest/gtest.h>

#include <random>

#include "bridge/Base64.h"

namespace {

// Base64 bit by bit, as RFC 4648 describes it.
std::string reference(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, held = 0;
    for (unsigned char c : bytes) {
        held = held << 8 | c;
        bits += 8;
        while (bits >= 6) out += alphabet[(held >> (bits -= 6)) & 63];
    }
    if (bits) out += alphabet[(held << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

}  // namespace

TEST(Base64, EncodersAgreeWithTheDefinition) {
    std::mt19937 random(7);
    std::string bytes;
    // Every length around the vector blocks and the pieces, and a few large ones.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < 200; ++n) lengths.push_back(n);
    for (std::size_t n : {3069u, 3072u, 3075u, 3100u, 6144u, 6147u, 100'001u, 5'000'000u}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        bytes.resize(n);
        for (auto& b : bytes) b = static_cast<char>(random());
        std::string expected = reference(bytes);
        ASSERT_EQ(fw::base64(bytes), expected) << n;
        ASSERT_EQ(fw::base64Narrow(bytes), expected) << n;
        if (n < 50'000) {
            ASSERT_EQ(fw::base64Decode(expected), bytes) << n;
        }
    }
    // Every 6-bit value in every position.
    std::string all;
    for (int i = 0; i < 256 * 3; ++i) all += static_cast<char>(i * 7 + i / 256);
    EXPECT_EQ(fw::base64(all), reference(all));
}
