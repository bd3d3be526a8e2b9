/*
 * Finds a picture's format and size from its header, reckons the memory its decoding takes, and
 * bounds the work a JPEG's scans may cause. The first bytes choose one parser, which reads through
 * a shared window and passes the sides it finds through one range check, so a header that comes
 * back has sides from 1 to INT_MAX. For a JPEG the parser also records the blocks of each
 * component; the memory estimate and the scan count both rest on that layout, so the header has to
 * be read before either. Malformed or unsupported headers give an empty result rather than an
 * exception.
 */
#include "media/PictureHeader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "media/Images.h"

namespace fw::media {
namespace {

// A JPEG segment's length field has 16 bits and counts itself, so a segment's content is at most
// 65533 bytes and fits one window.
constexpr std::size_t kWindow = 1 << 16;

// Reads of a file through a window of 64 KiB, so that walking many small
// segments does not cost a read each.
class Window {
public:
    explicit Window(platform::FileReader& file) : file_(file), size_(file.size()) {}
    std::uint64_t size() const { return size_; }

    // `n` (at most kWindow) bytes at `offset`, or empty when the file ends first.
    std::optional<std::string_view> at(std::uint64_t offset, std::size_t n) {
        // Compares by subtraction, because offset + n could wrap for a huge offset. The view
        // returned points into the buffer and holds only until a later call refills it, so callers
        // take their values out before reading on.
        if (n > kWindow || offset > size_ || size_ - offset < n) return std::nullopt;
        // Refills from the requested offset when the bytes wanted are not all held, so a forward
        // walk gets the most out of each fill.
        if (offset < at_ || offset + n > at_ + held_) {
            buffer_.resize(kWindow);
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - offset));
            std::size_t got = 0;
            while (got < want) {
                std::int64_t r = file_.readAt(offset + got, buffer_.data() + got, want - got);
                // An error and an early end both stop the filling; what was read still serves if
                // it covers the request.
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            at_ = offset;
            held_ = got;
            if (got < n) return std::nullopt;
        }
        return std::string_view(buffer_).substr(static_cast<std::size_t>(offset - at_), n);
    }

private:
    platform::FileReader& file_;
    std::uint64_t size_;
    std::string buffer_;
    std::uint64_t at_ = 0;
    std::size_t held_ = 0;
};

// Goes through unsigned char, since a plain char of 0x80 or more could be negative and would spoil
// the shifts below. None of these helpers checks the length; callers do.
unsigned byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
std::uint32_t be16(std::string_view s, std::size_t i) { return byteAt(s, i) << 8 | byteAt(s, i + 1); }
std::uint32_t le16(std::string_view s, std::size_t i) { return byteAt(s, i) | byteAt(s, i + 1) << 8; }
std::uint32_t be32(std::string_view s, std::size_t i) { return be16(s, i) << 16 | be16(s, i + 2); }
std::uint32_t le32(std::string_view s, std::size_t i) { return le16(s, i) | le16(s, i + 2) << 16; }

std::optional<PictureHeader> sized(PictureKind kind, std::uint64_t width, std::uint64_t height) {
    // Zero sides are refused here for the formats that can state them, and large ones before they
    // are narrowed to int.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return std::nullopt;
    PictureHeader h;
    h.kind = kind;
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    return h;
}

// Rounds up: 17 over 8 is (17 + 7) / 8 = 3. The divisor must not be zero.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Frame types libjpeg-turbo decodes: baseline, extended and progressive, with
// Huffman or arithmetic coding.
bool decodableFrame(unsigned marker) {
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}
// 0xC4, 0xC8 and 0xCC lie within the range but don't start a frame: they are Huffman tables, a
// reserved marker and arithmetic coding conditions.
bool frameMarker(unsigned marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The frame header (SOF) of a JPEG and the number of components of its first
// scan: the segments before the first scan, walked one by one.
std::optional<PictureHeader> jpegHeader(Window& file) {
    std::optional<PictureHeader> found;
    // Skips the start-of-image marker, already matched by the caller.
    std::uint64_t at = 2;
    for (;;) {
        auto mark = file.at(at, 2);
        if (!mark || byteAt(*mark, 0) != 0xFF) return std::nullopt;
        ++at;
        // Fill bytes (0xFF) may stand before any marker.
        unsigned marker = 0xFF;
        while (marker == 0xFF) {
            auto b = file.at(at++, 1);
            if (!b) return std::nullopt;
            marker = byteAt(*b, 0);
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        // A second start, the end of the image or a stuffed byte before the first scan means there
        // is no picture to describe.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00) return std::nullopt;
        auto len = file.at(at, 2);
        if (!len || be16(*len, 0) < 2) return std::nullopt;
        // The length counts its own two bytes, so less than 2 is malformed, and adding it to the
        // offset of the length field lands on the next marker.
        std::size_t length = be16(*len, 0);
        if (!frameMarker(marker) && marker != 0xDA) {
            at += length;  // tables, metadata and comments: not read
            continue;
        }
        auto seg = file.at(at + 2, length - 2);
        if (!seg) return std::nullopt;
        if (frameMarker(marker)) {
            // A second frame header is refused, since the layout describes one frame.
            if (found || !decodableFrame(marker) || seg->size() < 6) return std::nullopt;
            unsigned count = byteAt(*seg, 5);
            if (byteAt(*seg, 0) != 8 && byteAt(*seg, 0) != 12) return std::nullopt;
            // Six fixed bytes and three for each component: a colour picture of three components
            // has exactly 15.
            if (count < 1 || count > 4 || seg->size() != 6 + 3 * count) return std::nullopt;
            // Height comes before width in a frame header.
            found = sized(PictureKind::jpeg, be16(*seg, 3), be16(*seg, 1));
            if (!found) return std::nullopt;
            JpegLayout& j = found->jpeg;
            j.count = static_cast<int>(count);
            j.progressive = marker == 0xC2 || marker == 0xCA;
            int hMax = 1, vMax = 1;
            for (unsigned c = 0; c < count; ++c) {
                auto& comp = j.components[c];
                comp.id = static_cast<int>(byteAt(*seg, 6 + 3 * c));
                comp.h = static_cast<int>(byteAt(*seg, 7 + 3 * c) >> 4);
                comp.v = static_cast<int>(byteAt(*seg, 7 + 3 * c) & 15);
                if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4) return std::nullopt;
                hMax = std::max(hMax, comp.h);
                vMax = std::max(vMax, comp.v);
            }
            // A second pass, because each component's size depends on the largest sampling factors
            // of them all. For 100 × 50 in 4:2:0, luma has 13 × 7 = 91 blocks and each chroma
            // component 7 × 4 = 28. Rounded up to sampling units luma keeps 14 × 8 = 112 blocks,
            // or 14336 bytes.
            for (unsigned c = 0; c < count; ++c) {
                auto& comp = j.components[c];
                std::uint64_t bw = ceilDiv(ceilDiv(std::uint64_t(found->width) * comp.h, hMax), 8);
                std::uint64_t bh = ceilDiv(ceilDiv(std::uint64_t(found->height) * comp.v, vMax), 8);
                comp.blocks = bw * bh;
                j.blocks += comp.blocks;
                // Kept in whole sampling units: 64 coefficients of 2 bytes a block.
                j.coefficientBytes += ceilDiv(bw, comp.h) * comp.h * ceilDiv(bh, comp.v) * comp.v * 128;
            }
        } else if (marker == 0xDA) {
            if (!found || seg->empty()) return std::nullopt;
            // A first scan with fewer components than the frame means more scans follow, and the
            // decoder then has to keep the coefficients until the last, as it does for progressive
            // files.
            found->jpeg.keepsCoefficients = found->jpeg.progressive || int(byteAt(*seg, 0)) < found->jpeg.count;
            return found;
        }
        at += length;
    }
}

std::optional<PictureHeader> pngHeader(Window& file) {
    auto h = file.at(0, 29);
    // The signature takes 8 bytes, then come the chunk's length, its name and 13 bytes of data,
    // which makes the 29 read. IHDR must be the first chunk.
    if (!h || be32(*h, 8) != 13 || h->substr(12, 4) != "IHDR") return std::nullopt;
    std::uint32_t w = be32(*h, 16), ht = be32(*h, 20);
    unsigned depth = byteAt(*h, 24), colour = byteAt(*h, 25), interlace = byteAt(*h, 28);
    bool depthFits = false;
    // Each colour type allows only certain bit depths; palette pictures (3) stop at 8, and true
    // colour or alpha starts there.
    switch (colour) {
    case 0: depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: case 4: case 6: depthFits = depth == 8 || depth == 16; break;
    default: break;
    }
    if (!depthFits || interlace > 1 || w > 0x7FFFFFFF || ht > 0x7FFFFFFF) return std::nullopt;
    return sized(PictureKind::png, w, ht);
}

std::optional<PictureHeader> gifHeader(Window& file) {
    auto h = file.at(0, 10);
    if (!h) return std::nullopt;
    // These are the sides of the whole canvas; single images in the file may be smaller.
    return sized(PictureKind::gif, le16(*h, 6), le16(*h, 8));
}

std::optional<PictureHeader> webpHeader(Window& file) {
    auto h = file.at(0, 30);
    if (!h || h->substr(8, 4) != "WEBP") return std::nullopt;
    std::string_view chunk = h->substr(12, 4);
    if (chunk == "VP8 ") {
        // A key frame's tag, its start code, then 14-bit sides (2 bits of scale above).
        if ((byteAt(*h, 20) & 1) != 0 || h->substr(23, 3) != "\x9D\x01\x2A") return std::nullopt;
        return sized(PictureKind::webp, le16(*h, 26) & 0x3FFF, le16(*h, 28) & 0x3FFF);
    }
    if (chunk == "VP8L") {
        // After the signature byte come 14 bits of width less one, 14 of height less one, an alpha
        // bit and a 3-bit version that must be 0. A stored 639 means 640.
        std::uint32_t bits = le32(*h, 21);
        if (byteAt(*h, 20) != 0x2F || (bits >> 29) != 0) return std::nullopt;
        return sized(PictureKind::webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") {
        // Animated WebP has no single picture FFmpeg decodes.
        if (byteAt(*h, 20) & 0x02) return std::nullopt;
        // The canvas sides are 24-bit numbers, low byte first, each stored less one.
        std::uint32_t w = le16(*h, 24) | byteAt(*h, 26) << 16, ht = le16(*h, 27) | byteAt(*h, 29) << 16;
        return sized(PictureKind::webp, std::uint64_t(w) + 1, std::uint64_t(ht) + 1);
    }
    return std::nullopt;
}

// Classic TIFF: the width and length entries of the first directory.
std::optional<PictureHeader> tiffHeader(Window& file) {
    auto h = file.at(0, 8);
    if (!h) return std::nullopt;
    // The caller has matched one of the two byte orders, so what is not little-endian is
    // big-endian.
    const bool little = h->substr(0, 4) == std::string_view("II*\0", 4);
    auto u16 = [&](std::string_view s, std::size_t i) { return little ? le16(s, i) : be16(s, i); };
    auto u32 = [&](std::string_view s, std::size_t i) { return little ? le32(s, i) : be32(s, i); };
    std::uint64_t dir = u32(*h, 4);
    auto count = file.at(dir, 2);
    if (!count || u16(*count, 0) == 0) return std::nullopt;
    std::uint64_t sides[2] = {0, 0};
    // The count is taken out before the loop, as reading the entries may refill the window under
    // its view.
    for (unsigned i = 0, n = u16(*count, 0); i < n; ++i) {
        auto e = file.at(dir + 2 + 12 * std::uint64_t(i), 12);
        if (!e) return std::nullopt;
        unsigned tag = u16(*e, 0), type = u16(*e, 2);
        if ((tag != 256 && tag != 257) || u32(*e, 4) != 1) continue;
        // A 16-bit value (type 3) sits in the first two bytes of the 4-byte field in either byte
        // order, so it is read as such. Other types leave 0, which the size check refuses.
        std::uint64_t v = type == 3 ? u16(*e, 8) : type == 4 ? u32(*e, 8) : 0;
        sides[tag - 256] = v;
        if (sides[0] && sides[1]) break;
    }
    return sized(PictureKind::tiff, sides[0], sides[1]);
}

std::optional<PictureHeader> bmpHeader(Window& file) {
    auto h = file.at(0, 26);
    if (!h) return std::nullopt;
    std::uint32_t info = le32(*h, 14);
    // The oldest header, 12 bytes long, has 16-bit sides; the longer ones accepted below share
    // signed 32-bit sides at the same offsets.
    if (info == 12) return sized(PictureKind::bmp, le16(*h, 18), le16(*h, 20));
    if (info != 40 && info != 52 && info != 56 && info != 64 && info != 108 && info != 124) return std::nullopt;
    auto w = static_cast<std::int32_t>(le32(*h, 18)), ht = static_cast<std::int32_t>(le32(*h, 22));
    // A negative height stores the rows from the top.
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return std::nullopt;
    return sized(PictureKind::bmp, std::uint64_t(w), std::uint64_t(ht < 0 ? -std::int64_t(ht) : ht));
}

}  // namespace

std::int64_t BytesReader::readAt(std::uint64_t offset, void* buf, std::size_t n) {
    // Returns 0 from the end on and fewer bytes than asked near it, which is what the window's
    // filling loop expects of a file.
    if (offset >= bytes_.size()) return 0;
    n = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buf, bytes_.data() + offset, n);
    return static_cast<std::int64_t>(n);
}

std::optional<PictureHeader> readPictureHeader(platform::FileReader& reader) {
    Window file(reader);
    // A file shorter than 12 bytes gives a shorter view, which simply fails to match longer
    // signatures; an empty file matches none.
    auto magic = file.at(0, std::min<std::uint64_t>(12, file.size()));
    if (!magic) return std::nullopt;
    auto starts = [&](std::string_view m) { return magic->substr(0, m.size()) == m; };
    if (starts("\xFF\xD8\xFF")) return jpegHeader(file);
    if (starts("\x89PNG\r\n\x1A\n")) return pngHeader(file);
    if (starts("GIF87a") || starts("GIF89a")) return gifHeader(file);
    // The length is tested before substr(8), which throws when the view has fewer than 8 bytes.
    if (starts("RIFF") && magic->size() == 12 && magic->substr(8) == "WEBP") return webpHeader(file);
    // The lengths are given because these signatures contain a zero byte, where a plain literal
    // would end: the second would match any file starting with "MM".
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return tiffHeader(file);
    if (starts("BM")) return bmpHeader(file);
    return std::nullopt;
}

// Adds up the blocks each scan goes over and compares them with the whole picture's blocks times
// kMaxJpegPasses, because decoding time grows with the scans and a scan may take few bytes. True
// means only that the bound holds: a file cut short ends the count without being refused.
bool jpegScansWithinBound(std::string_view bytes, const PictureHeader& header) {
    const JpegLayout& j = header.jpeg;
    const std::uint64_t allowed = j.blocks * kMaxJpegPasses;
    std::uint64_t visits = 0;
    std::size_t at = 2;
    const std::size_t end = bytes.size();
    while (at + 1 < end) {
        if (byteAt(bytes, at) != 0xFF) {
            // Bytes between segments are skipped to the next marker, as the
            // decoder skips them.
            const void* ff = std::memchr(bytes.data() + at, 0xFF, end - at);
            if (!ff) return true;
            at = static_cast<std::size_t>(static_cast<const char*>(ff) - bytes.data());
            continue;
        }
        unsigned marker = byteAt(bytes, ++at);
        // The position stays on this 0xFF, which may itself begin the marker.
        if (marker == 0xFF) continue;
        ++at;
        if (marker == 0xD9) return true;  // end of image: what follows is not decoded
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (at + 2 > end) return true;
        std::size_t length = be16(bytes, at);
        if (length < 2 || at + length > end) return true;
        if (marker == 0xDA) {
            unsigned n = byteAt(bytes, at + 2);
            for (unsigned i = 0; i < n && at + 3 + 2 * i < end; ++i) {
                int id = static_cast<int>(byteAt(bytes, at + 3 + 2 * i));
                // A scan adds the blocks of the components it names. In a 4:2:0 picture of 100 ×
                // 50, one of luma alone adds 91 and one of all three adds 147; an id the frame
                // does not have adds nothing.
                for (int c = 0; c < j.count; ++c)
                    if (j.components[c].id == id) visits += j.components[c].blocks;
            }
            // Tested after each scan header, before its data is searched, so the walk stops at the
            // first scan that goes over.
            if (visits > allowed) return false;
            // The coded data runs to the next marker that is not a stuffed
            // 0xFF 0x00 or a restart marker.
            at += length;
            for (;;) {
                const void* ff = std::memchr(bytes.data() + at, 0xFF, end - at);
                if (!ff) return true;
                at = static_cast<std::size_t>(static_cast<const char*>(ff) - bytes.data());
                if (at + 1 >= end) return true;
                unsigned next = byteAt(bytes, at + 1);
                if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
                    // A pair is stepped over whole, but after 0xFF 0xFF only one byte, since the
                    // second may begin a marker.
                    at += next == 0xFF ? 1 : 2;
                    continue;
                }
                break;
            }
            // The position is at the 0xFF of the marker that ended the data, and the outer loop
            // takes it up from there.
            continue;
        }
        at += length;
    }
    return true;
}

std::uint64_t pictureMemory(const PictureHeader& header, std::uint64_t fileBytes, int decodedWidth, int decodedHeight,
                            int copyWidth, int copyHeight) {
    // Pixels as stored, not as decoded, because some decoders hold the full picture however small
    // the copy. The sides must be bounded by kMaxPixels beforehand, which keeps the products below
    // far from overflowing.
    const std::uint64_t pixels = std::uint64_t(header.width) * std::uint64_t(header.height);
    const std::uint64_t decoded = Pixels::bytesFor(decodedWidth, decodedHeight, 4);
    // The copy, its PNG and the PNG's Base64 text, each at most the copy's size.
    const std::uint64_t copy = Pixels::bytesFor(copyWidth, copyHeight, 4) * 3;
    std::uint64_t total = fileBytes + decoded + copy;
    switch (header.kind) {
    case PictureKind::jpeg:
        // Coefficients are kept for the stored size even when the JPEG is decoded at a reduced
        // one, so they are added in full.
        if (header.jpeg.keepsCoefficients) total += header.jpeg.coefficientBytes;
        // Four components are CMYK, decoded by FFmpeg.
        if (header.jpeg.count == 4) total += pixels * 16 + fileBytes * 2;
        break;
    case PictureKind::png:
        // Two rows of up to 16-bit RGBA, and zlib's window.
        total += std::uint64_t(header.width) * 16 + (1 << 20);
        break;
    default:
        // FFmpeg's decoders keep the stored picture (up to 16 bytes a pixel in
        // TIFF, with the canvas of a GIF or WebP beside it) and the file's
        // bytes in packets.
        total += pixels * 16 + fileBytes * 2;
        break;
    }
    // At 16 bytes a pixel, a GIF, WebP, TIFF or BMP of more than 67,108,864 pixels comes to over 1
    // GiB by that term alone, so the decoding budget refuses its copy though kMaxPixels lets it
    // through.
    return total;
}

}  // namespace fw::media
