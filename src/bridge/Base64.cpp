#include "bridge/Base64.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/Machine.h"

namespace fw {
namespace {

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> decodeTable() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return t;
}

// Four characters for each whole group of three bytes in `in` (n bytes, a
// multiple of 3) at `out`.
void encodeGroups(const unsigned char* in, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n; i += 3, out += 4) {
        unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = kAlphabet[v & 63];
    }
}

#if defined(__x86_64__)
// 24 bytes to 32 characters at a time with AVX2 (W. Mula and D. Lemire,
// "Faster Base64 Encoding and Decoding Using AVX2 Instructions", 2018): the
// bytes are spread so that each 32-bit lane holds three, the four 6-bit fields
// are moved into bytes with two multiplications, and each field becomes its
// character by adding the offset of its range of the alphabet.
// Encodes whole blocks of 24 of the first `take` bytes of `in`; each load
// starts 4 bytes before its block, so in[-4] to in[-1] must be readable, and
// ends 28 bytes after the block's start, within the `readable` bytes. Returns
// the bytes encoded.
__attribute__((target("avx2"))) std::size_t encodeWide(const unsigned char* in, std::size_t take, std::size_t readable,
                                                       char* out) {
    const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                           14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    std::size_t done = 0;
    for (; done + 24 <= take && done + 28 <= readable; done += 24, out += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done - 4));
        v = _mm256_shuffle_epi8(v, spread);
        __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
        __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
        __m256i fields = _mm256_or_si256(hi, lo);
        __m256i range = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(fields, _mm256_set1_epi8(25)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, range)));
    }
    return done;
}
#endif

// Appends the Base64 of `bytes` to `out`: encoded piece by piece into a small
// buffer and appended, so the text's memory is written once.
void encodeAppending(std::string& out, std::string_view bytes, bool wide) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    constexpr std::size_t kPiece = 3 * 1024;
    char piece[kPiece / 3 * 4];
    std::size_t i = 0;
    while (n - i >= 3) {
        std::size_t take = std::min(kPiece, (n - i) / 3 * 3);
        // The vector loads start 4 bytes before their block: the first two
        // groups of the text are encoded one by one.
        std::size_t done = i == 0 ? std::min<std::size_t>(6, take) : 0;
        encodeGroups(in + i, done, piece);
#if defined(__x86_64__)
        if (wide) done += encodeWide(in + i + done, take - done, n - i - done, piece + done / 3 * 4);
#endif
        encodeGroups(in + i + done, take - done, piece + done / 3 * 4);
        out.append(piece, take / 3 * 4);
        i += take;
    }
    if (std::size_t rest = n - i) {
        unsigned v = in[i] << 16;
        if (rest == 2) v |= in[i + 1] << 8;
        const char last[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], rest == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
        out.append(last, 4);
    }
}

bool wideEncoding() {
#if defined(__x86_64__)
    return platform::hasAvx2();
#else
    return false;
#endif
}

std::string encode(std::string_view bytes, bool wide) {
    std::string out;
    out.reserve(base64Length(bytes.size()));
    platform::preferLargePages(out.data(), out.capacity());
    encodeAppending(out, bytes, wide);
    return out;
}

}  // namespace

std::string base64(std::string_view bytes) { return encode(bytes, wideEncoding()); }

void base64Append(std::string& out, std::string_view bytes) { encodeAppending(out, bytes, wideEncoding()); }

std::string base64Narrow(std::string_view bytes) { return encode(bytes, false); }

std::string base64url(std::string_view bytes) {
    std::string s = base64(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return s;
}

std::optional<std::string> base64Decode(std::string_view text) {
    static constexpr auto table = decodeTable();
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out(text.size() / 4 * 3 - pad, '\0');
    char* to = out.data();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::size_t digits = last ? 4 - pad : 4;
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int d = 0;
            if (k < digits) {
                d = table[static_cast<unsigned char>(text[i + k])];
                if (d < 0) return std::nullopt;
            }
            v = (v << 6) | static_cast<unsigned>(d);
        }
        *to++ = static_cast<char>(v >> 16);
        if (digits >= 3) *to++ = static_cast<char>((v >> 8) & 0xFF);
        if (digits == 4) *to++ = static_cast<char>(v & 0xFF);
        // Bits below the last whole byte must be zero (one spelling per value).
        if (digits == 3 && (v & 0xFF) != 0) return std::nullopt;
        if (digits == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    }
    return out;
}

}  // namespace fw
