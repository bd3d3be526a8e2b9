#include "media/Images.h"

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "media/Av.h"

namespace fw::media {
namespace {

struct TjFree {
    void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

bool within(std::uint64_t w, std::uint64_t h) { return w > 0 && h > 0 && w * h <= kMaxPixels; }

void premultiply(Rgba& image) {
    std::uint8_t* p = image.pixels.data();
    std::size_t n = image.pixels.size() / 4;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
}

// A PNG being written into memory. libpng reports failures by jumping back
// into writePng over its own frames and appendPng's, which therefore own
// nothing when it does.
struct PngWriter {
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::string out;
    PngWriter() = default;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;
};

void appendPng(png_structp png, png_bytep data, std::size_t n) {
    auto* writer = static_cast<std::string*>(png_get_io_ptr(png));
    bool grew = true;
    try {
        writer->append(reinterpret_cast<const char*>(data), n);
    } catch (const std::bad_alloc&) {
        grew = false;
    }
    if (!grew) png_error(png, "out of memory");
}

// 8-bit RGBA rows as PNG, marked sRGB. Each row is Paeth-filtered and
// deflated with run-length matches only: a quarter to a tenth of the time of
// libpng's defaults (a filter chosen per row, full deflate) for files about as
// small, up to a sixth larger on smooth gradients.
bool writePng(png_structp png, png_infop info, const std::uint8_t* rows, int width, int height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_buffer_size(png, 1 << 16);
    png_write_info(png, info);
    const std::size_t stride = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) png_write_row(png, rows + stride * y);
    png_write_end(png, nullptr);
    return true;
}

// Pixels of any picture FFmpeg reads, through its demuxers and decoders, with
// the pixel limit enforced by the decoder before it allocates.
class MemoryReader final : public platform::FileReader {
public:
    explicit MemoryReader(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::int64_t readAt(std::uint64_t offset, void* buf, std::size_t n) override {
        if (offset >= bytes_.size()) return 0;
        n = std::min<std::size_t>(n, bytes_.size() - offset);
        std::memcpy(buf, bytes_.data() + offset, n);
        return static_cast<std::int64_t>(n);
    }

private:
    std::string_view bytes_;
};

std::optional<Rgba> decodeWithFfmpeg(std::string_view bytes) {
    try {
        Input in(std::make_unique<MemoryReader>(bytes), "picture");
        // Only the demuxers of single pictures: FFmpeg also reads text and
        // playlists as video, which are no pictures.
        std::string_view format = in.get()->iformat->name;
        if (!format.ends_with("_pipe") && format != "gif" && format != "image2") return std::nullopt;
        AVStream* st = in.first(AVMEDIA_TYPE_VIDEO);
        if (!st) return std::nullopt;
        if (!within(std::max(st->codecpar->width, 1), std::max(st->codecpar->height, 1))) return std::nullopt;
        CodecPtr dec = in.decoder(st, 1);
        dec->max_pixels = static_cast<std::int64_t>(kMaxPixels);
        PacketPtr pkt = newPacket();
        FramePtr frame = newFrame();
        bool drained = false;
        for (;;) {
            int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r >= 0) break;
            if (r != AVERROR(EAGAIN) || drained) return std::nullopt;
            r = av_read_frame(in.get(), pkt.get());
            if (r < 0) {
                avcodec_send_packet(dec.get(), nullptr);  // drain what the decoder holds
                drained = true;
                continue;
            }
            if (pkt->stream_index == st->index) {
                r = avcodec_send_packet(dec.get(), pkt.get());
            }
            av_packet_unref(pkt.get());
            if (r < 0 && r != AVERROR(EAGAIN)) return std::nullopt;
        }
        if (!within(frame->width, frame->height)) return std::nullopt;
        Rgba out{frame->width, frame->height, {}};
        out.pixels.resize(std::size_t(out.width) * out.height * 4);
        SwsPtr sws(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), out.width,
                                  out.height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr));
        if (!sws) return std::nullopt;
        std::uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
        int stride[4] = {out.width * 4, 0, 0, 0};
        if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride) <= 0) return std::nullopt;
        premultiply(out);
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The size of the first image FFmpeg finds in `bytes`, by decoding it.
std::optional<PictureSize> sizeWithFfmpeg(std::string_view bytes) {
    auto image = decodeWithFfmpeg(bytes);
    if (!image) return std::nullopt;
    return PictureSize{image->width, image->height};
}

}  // namespace

PictureBytes::PictureBytes(std::string_view bytes) : bytes_(bytes) {
    auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
    if (starts("\xFF\xD8\xFF")) {
        TjHandle tj(tjInitDecompress());
        int w = 0, h = 0, sub = 0, space = 0;
        if (tj && tjDecompressHeader3(tj.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &space) == 0) {
            kind_ = Kind::jpeg;
            size_ = PictureSize{w, h};
            return;
        }
    } else if (starts("\x89PNG\r\n\x1A\n")) {
        PngImage png;
        if (png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) {
            kind_ = Kind::png;
            size_ = PictureSize{static_cast<int>(png.image.width), static_cast<int>(png.image.height)};
            return;
        }
        return;
    }
    // Anything else, and JPEGs that libjpeg-turbo's header reader refuses.
    if (auto size = sizeWithFfmpeg(bytes)) {
        kind_ = Kind::other;
        size_ = size;
    }
}

std::optional<Rgba> PictureBytes::decode(PictureSize atLeast) const {
    if (!size_ || !within(size_->width, size_->height)) return std::nullopt;
    switch (kind_) {
    case Kind::none: return std::nullopt;
    case Kind::jpeg: {
        TjHandle tj(tjInitDecompress());
        if (!tj) return std::nullopt;
        // The smallest of libjpeg-turbo's reduced sizes (n/8) that is still at
        // least the size asked for: the rest is left to the scaler's filter.
        int count = 0;
        tjscalingfactor* factors = tjGetScalingFactors(&count);
        int w = size_->width, h = size_->height;
        for (int i = 0; factors && i < count; ++i) {
            int sw = TJSCALED(size_->width, factors[i]), sh = TJSCALED(size_->height, factors[i]);
            if (factors[i].num <= factors[i].denom && sw >= atLeast.width && sh >= atLeast.height &&
                std::int64_t(sw) * sh < std::int64_t(w) * h) {
                w = sw;
                h = sh;
            }
        }
        Rgba out{w, h, {}};
        out.pixels.resize(std::size_t(w) * h * 4);
        if (tjDecompress2(tj.get(), reinterpret_cast<const unsigned char*>(bytes_.data()),
                          static_cast<unsigned long>(bytes_.size()), out.pixels.data(), w, w * 4, h, TJPF_RGBA, 0) != 0) {
            // CMYK and other colour models libjpeg-turbo does not turn into RGB.
            if (tjGetErrorCode(tj.get()) == TJERR_FATAL) return decodeWithFfmpeg(bytes_);
        }
        return out;  // opaque: alpha 255, already premultiplied
    }
    case Kind::png: {
        PngImage png;
        if (!png_image_begin_read_from_memory(&png.image, bytes_.data(), bytes_.size())) return std::nullopt;
        png.image.format = PNG_FORMAT_RGBA;
        Rgba out{static_cast<int>(png.image.width), static_cast<int>(png.image.height), {}};
        out.pixels.resize(PNG_IMAGE_SIZE(png.image));
        if (!png_image_finish_read(&png.image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
        premultiply(out);
        return out;
    }
    case Kind::other: return decodeWithFfmpeg(bytes_);
    }
    return std::nullopt;
}

std::optional<Rgba> scaled(Rgba src, int width, int height) {
    if (width == src.width && height == src.height) return src;
    SwsPtr sws(sws_getContext(src.width, src.height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_RGBA,
                              SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!sws) return std::nullopt;
    Rgba out{width, height, {}};
    out.pixels.resize(std::size_t(width) * height * 4);
    const std::uint8_t* in[4] = {src.pixels.data(), nullptr, nullptr, nullptr};
    int inStride[4] = {src.width * 4, 0, 0, 0};
    std::uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {width * 4, 0, 0, 0};
    if (sws_scale(sws.get(), in, inStride, 0, src.height, dst, dstStride) <= 0) return std::nullopt;
    // A filter with negative lobes may leave a colour above its alpha; keep
    // the premultiplied invariant.
    std::uint8_t* p = out.pixels.data();
    for (std::size_t i = 0, n = out.pixels.size() / 4; i < n; ++i, p += 4)
        if (p[3] != 255) p[0] = std::min(p[0], p[3]), p[1] = std::min(p[1], p[3]), p[2] = std::min(p[2], p[3]);
    return out;
}

std::optional<std::string> encodePng(const Rgba& image) {
    // PNG keeps straight alpha: undo the premultiplication on a copy only
    // when some pixel is not opaque.
    const std::uint8_t* rows = image.pixels.data();
    std::vector<std::uint8_t> straight;
    bool opaque = true;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 255) { opaque = false; break; }
    if (!opaque) {
        straight = image.pixels;
        std::uint8_t* p = straight.data();
        for (std::size_t i = 0, n = straight.size() / 4; i < n; ++i, p += 4) {
            unsigned a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = a ? static_cast<std::uint8_t>(std::min(255u, (p[c] * 255 + a / 2) / a)) : 0;
        }
        rows = straight.data();
    }
    PngWriter png;
    if (!png.png || !png.info) return std::nullopt;
    png_set_write_fn(png.png, &png.out, appendPng, nullptr);
    if (!writePng(png.png, png.info, rows, image.width, image.height)) return std::nullopt;
    return std::move(png.out);
}

std::optional<std::string> encodeJpeg(const Rgb& image, int quality) {
    struct TjBuffer {
        unsigned char* p = nullptr;
        ~TjBuffer() { tjFree(p); }
    } buf;
    TjHandle tj(tjInitCompress());
    if (!tj) return std::nullopt;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), image.pixels.data(), image.width, image.width * 3, image.height, TJPF_RGB, &buf.p, &size,
                    TJSAMP_420, quality, 0) != 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buf.p), size);
}

Rgb oriented(Rgb image, int turns, bool mirror) {
    const int w = image.width, h = image.height;
    if (mirror) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = image.pixels.data() + std::size_t(y) * w * 3;
            for (int l = 0, r = w - 1; l < r; ++l, --r) std::swap_ranges(row + l * 3, row + l * 3 + 3, row + r * 3);
        }
    }
    turns = ((turns % 4) + 4) % 4;
    if (turns == 0) return image;
    Rgb out;
    out.width = turns == 2 ? w : h;
    out.height = turns == 2 ? h : w;
    out.pixels.resize(image.pixels.size());
    const std::uint8_t* src = image.pixels.data();
    std::uint8_t* dst = out.pixels.data();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Where the source pixel (x, y) lands after the turns (y downwards,
            // so a counter-clockwise turn sends (x, y) to (y, w - 1 - x)).
            int dx, dy;
            switch (turns) {
            case 1: dx = y, dy = w - 1 - x; break;
            case 2: dx = w - 1 - x, dy = h - 1 - y; break;
            default: dx = h - 1 - y, dy = x; break;
            }
            std::memcpy(dst + (std::size_t(dy) * out.width + dx) * 3, src + (std::size_t(y) * w + x) * 3, 3);
        }
    }
    return out;
}

}  // namespace fw::media
