#include "media/Images.h"

#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "media/PictureHeader.h"

namespace fw::media {
namespace {

struct TjFree {
    void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjFree>;

bool within(std::uint64_t w, std::uint64_t h) { return w > 0 && h > 0 && w * h <= kMaxPixels; }

void premultiply(Rgba& image) {
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width(); ++x, p += 4) {
            unsigned a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
        }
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

// 8-bit RGBA rows as PNG, marked sRGB; `straight` is a row's worth of room
// where a row with premultiplied alpha is written straight, or null when
// every pixel is opaque. Each row is Paeth-filtered and deflated with
// run-length matches only: a quarter to a tenth of the time of libpng's
// defaults (a filter chosen per row, full deflate) for files about as small,
// up to a sixth larger on smooth gradients.
bool writePng(png_structp png, png_infop info, const Rgba& image, std::uint8_t* straight) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_buffer_size(png, 1 << 16);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        if (straight) {
            std::memcpy(straight, row, std::size_t(image.width()) * 4);
            std::uint8_t* p = straight;
            for (int x = 0; x < image.width(); ++x, p += 4) {
                unsigned a = p[3];
                if (a == 255) continue;
                for (int c = 0; c < 3; ++c)
                    p[c] = a ? static_cast<std::uint8_t>(std::min(255u, (p[c] * 255 + a / 2) / a)) : 0;
            }
            row = straight;
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

// The demuxer FFmpeg must find for each kind it decodes here: FFmpeg also
// reads text, drawings and playlists as video, which are no pictures.
std::string_view demuxerOf(PictureKind kind) {
    switch (kind) {
    case PictureKind::gif: return "gif";
    case PictureKind::webp: return "webp_pipe";
    case PictureKind::tiff: return "tiff_pipe";
    case PictureKind::bmp: return "bmp_pipe";
    case PictureKind::jpeg: return "jpeg_pipe";
    case PictureKind::png: return "png_pipe";
    }
    return {};
}

// Pixels of a picture through FFmpeg's demuxers and decoders, with the
// decoder held to the size the header gave before it allocates.
std::optional<Rgba> decodeWithFfmpeg(std::string_view bytes, const PictureHeader& header) {
    try {
        Input in(std::make_unique<BytesReader>(bytes), "picture");
        if (std::string_view(in.get()->iformat->name) != demuxerOf(header.kind)) return std::nullopt;
        AVStream* st = in.first(AVMEDIA_TYPE_VIDEO);
        if (!st) return std::nullopt;
        CodecPtr dec = in.decoder(st, 1);
        // Decoders allocate in whole aligned blocks, a little beyond the picture.
        dec->max_pixels = (std::int64_t(header.width) + 128) * (std::int64_t(header.height) + 128);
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
        // The picture must be what its header said.
        if (frame->width != header.width || frame->height != header.height) return std::nullopt;
        Rgba out(frame->width, frame->height);
        SwsPtr sws(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), out.width(),
                                  out.height(), AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr));
        if (!sws) return std::nullopt;
        if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, out.planes(), out.strides()) <= 0)
            return std::nullopt;
        premultiply(out);
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Rgba> decodeJpeg(std::string_view bytes, const PictureHeader& header, PictureSize atLeast) {
    // Four components are CMYK (or YCCK), which libjpeg-turbo does not turn into RGB.
    if (header.jpeg.count == 4) return decodeWithFfmpeg(bytes, header);
    if (!jpegScansWithinBound(bytes, header)) return std::nullopt;
    TjHandle tj(tjInitDecompress());
    if (!tj) return std::nullopt;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(tj.get(), data, size, &w, &h, &sub, &space) != 0 || w != header.width ||
        h != header.height)
        return std::nullopt;
    PictureSize at = decodedSize(header, atLeast);
    Rgba out(at.width, at.height);
    // The scan limit is libjpeg-turbo's own guard against endless scans; the
    // bound above is the tighter one.
    if (tjDecompress2(tj.get(), data, size, out.row(0), at.width, static_cast<int>(out.stride()), at.height,
                      TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(tj.get()) == TJERR_FATAL)
        return std::nullopt;
    return out;  // opaque: alpha 255, already premultiplied
}

// PNG through libpng's progressive reader: it stops inflating at the first
// byte of image data beyond the last row, where the whole-file reader would
// inflate everything that follows (a few kilobytes can inflate to
// gigabytes). Of the ancillary chunks only the transparency is read.
struct PngReading {
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const PictureHeader* header = nullptr;
    Rgba* out = nullptr;
    bool failed = false, complete = false;
    int lastPass = 0;
    PngReading() = default;
    ~PngReading() { png_destroy_read_struct(&png, &info, nullptr); }
    PngReading(const PngReading&) = delete;
    PngReading& operator=(const PngReading&) = delete;

    static PngReading& of(png_structp p) { return *static_cast<PngReading*>(png_get_progressive_ptr(p)); }

    static void started(png_structp p, png_infop info) {
        PngReading& r = of(p);
        if (png_get_image_width(p, info) != png_uint_32(r.header->width) ||
            png_get_image_height(p, info) != png_uint_32(r.header->height)) {
            r.failed = true;
            png_longjmp(p, 1);
        }
        png_set_expand(p);  // palette and low bit depths to 8 bits, transparency to alpha
        png_set_scale_16(p);
        png_set_gray_to_rgb(p);
        png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
        r.lastPass = png_set_interlace_handling(p) - 1;
        png_read_update_info(p, info);
        if (png_get_rowbytes(p, info) != std::size_t(r.header->width) * 4) {
            r.failed = true;
            png_longjmp(p, 1);
        }
    }

    static void row(png_structp p, png_bytep fresh, png_uint_32 y, int pass) {
        PngReading& r = of(p);
        if (y >= png_uint_32(r.out->height())) return;
        if (fresh) png_progressive_combine_row(p, r.out->row(static_cast<int>(y)), fresh);
        if (pass == r.lastPass && y + 1 == png_uint_32(r.out->height())) {
            r.complete = true;
            png_longjmp(p, 2);  // the picture is whole: nothing after it is read
        }
    }

};

bool readPng(PngReading& r, std::string_view bytes) {
    switch (setjmp(png_jmpbuf(r.png))) {
    case 0: break;
    case 2: return true;
    default: return r.complete && !r.failed;
    }
    png_set_progressive_read_fn(r.png, &r, &PngReading::started, &PngReading::row, nullptr);
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    static const png_byte ignored[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0"
                                      "sRGB\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, ignored, static_cast<int>(sizeof ignored / 5));
    png_set_chunk_malloc_max(r.png, 1 << 20);
    png_process_data(r.png, r.info, reinterpret_cast<png_bytep>(const_cast<char*>(bytes.data())), bytes.size());
    return r.complete && !r.failed;
}

std::optional<Rgba> decodePng(std::string_view bytes, const PictureHeader& header) {
    PngReading r;
    if (!r.png || !r.info) return std::nullopt;
    Rgba out(header.width, header.height);
    r.header = &header;
    r.out = &out;
    if (!readPng(r, bytes)) return std::nullopt;
    premultiply(out);
    return out;
}

}  // namespace

std::uint64_t Pixels::bytesFor(std::uint64_t width, std::uint64_t height, int bytesPerPixel) {
    // As av_frame_get_buffer lays them out at an alignment of 64: rows of
    // whole aligned widths, the height rounded up to 32 rows, and room at the end.
    std::uint64_t stride = ((width + kRoom + 63) / 64 * 64 * bytesPerPixel + 63) / 64 * 64;
    return stride * ((height + 31) / 32 * 32) + 4 * 64;
}

Pixels::Pixels(int width, int height, int bytesPerPixel)
    : width_(width), height_(height), bytesPerPixel_(bytesPerPixel), frame_(newFrame()) {
    if (width <= 0 || height <= 0 || width > INT_MAX - kRoom) throw std::bad_alloc();
    frame_->format = bytesPerPixel == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    frame_->width = width + kRoom;
    frame_->height = height;
    // The program's own memory, laid out as av_frame_get_buffer would: FFmpeg's
    // allocator refuses single pieces over kMaxFfmpegPiece (hostile headers),
    // while a picture of kMaxPixels takes up to 800 MB, counted in the
    // decoding budget instead.
    const std::uint64_t stride = ((std::uint64_t(width) + kRoom + 63) / 64 * 64 * bytesPerPixel + 63) / 64 * 64;
    const std::uint64_t size = bytesFor(width, height, bytesPerPixel);
    if (stride > INT_MAX || size > SIZE_MAX) throw std::bad_alloc();
    void* memory = std::aligned_alloc(64, (size + 63) / 64 * 64);
    if (!memory) throw std::bad_alloc();
    frame_->buf[0] = av_buffer_create(static_cast<std::uint8_t*>(memory), size,
                                      [](void*, std::uint8_t* p) { std::free(p); }, nullptr, 0);
    if (!frame_->buf[0]) {
        std::free(memory);
        throw std::bad_alloc();
    }
    frame_->data[0] = frame_->buf[0]->data;
    frame_->linesize[0] = static_cast<int>(stride);
}

void Pixels::extendEdges() {
    const std::size_t room = stride() / bytesPerPixel_ - width_;
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* edge = row(y) + std::size_t(width_ - 1) * bytesPerPixel_;
        for (std::size_t i = 1; i <= room; ++i) std::memcpy(edge + i * bytesPerPixel_, edge, bytesPerPixel_);
    }
}

PictureSize copySize(PictureSize stored, double maxSide) {
    double factor = std::min(maxSide / std::max(stored.width, stored.height), 1.0);
    return {std::max(1, static_cast<int>(stored.width * factor)), std::max(1, static_cast<int>(stored.height * factor))};
}

PictureSize decodedSize(const PictureHeader& header, PictureSize atLeast) {
    PictureSize size{header.width, header.height};
    if (header.kind != PictureKind::jpeg || header.jpeg.count == 4) return size;
    // The smallest of libjpeg-turbo's reduced sizes (n/8) that is still at
    // least the size asked for: the rest is left to the scaler's filter.
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        int sw = TJSCALED(header.width, factors[i]), sh = TJSCALED(header.height, factors[i]);
        if (factors[i].num <= factors[i].denom && sw >= atLeast.width && sh >= atLeast.height &&
            std::int64_t(sw) * sh < std::int64_t(size.width) * size.height)
            size = {sw, sh};
    }
    return size;
}

std::optional<Rgba> decodePicture(std::string_view bytes, const PictureHeader& header, PictureSize atLeast) {
    if (!within(header.width, header.height)) return std::nullopt;
    BytesReader reader(bytes);
    auto read = readPictureHeader(reader);
    if (!read || !(*read == header)) return std::nullopt;
    try {
        switch (header.kind) {
        case PictureKind::jpeg: return decodeJpeg(bytes, header, atLeast);
        case PictureKind::png: return decodePng(bytes, header);
        default: return decodeWithFfmpeg(bytes, header);
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Rgba> scaled(Rgba src, int width, int height) {
    if (width == src.width() && height == src.height()) return src;
    SwsPtr sws(sws_getContext(src.width(), src.height(), AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_RGBA,
                              SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (!sws) return std::nullopt;
    Rgba out(width, height);
    src.extendEdges();
    if (sws_scale(sws.get(), src.planes(), src.strides(), 0, src.height(), out.planes(), out.strides()) <= 0)
        return std::nullopt;
    // A filter with negative lobes may leave a colour above its alpha; keep
    // the premultiplied invariant.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = out.row(y);
        for (int x = 0; x < width; ++x, p += 4)
            if (p[3] != 255) p[0] = std::min(p[0], p[3]), p[1] = std::min(p[1], p[3]), p[2] = std::min(p[2], p[3]);
    }
    return out;
}

std::optional<std::string> encodePng(const Rgba& image) {
    // PNG keeps straight alpha: rows with some pixel not opaque are undone
    // from premultiplication one at a time while they are written.
    bool opaque = true;
    for (int y = 0; y < image.height() && opaque; ++y) {
        const std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width(); ++x)
            if (p[4 * x + 3] != 255) { opaque = false; break; }
    }
    std::vector<std::uint8_t> straight(opaque ? 0 : std::size_t(image.width()) * 4);
    PngWriter png;
    if (!png.png || !png.info) return std::nullopt;
    png_set_write_fn(png.png, &png.out, appendPng, nullptr);
    if (!writePng(png.png, png.info, image, opaque ? nullptr : straight.data())) return std::nullopt;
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
    if (tjCompress2(tj.get(), image.row(0), image.width(), static_cast<int>(image.stride()), image.height(), TJPF_RGB,
                    &buf.p, &size, TJSAMP_420, quality, 0) != 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buf.p), size);
}

Rgb oriented(Rgb image, int turns, bool mirror) {
    const int w = image.width(), h = image.height();
    if (mirror) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = image.row(y);
            for (int l = 0, r = w - 1; l < r; ++l, --r) std::swap_ranges(row + l * 3, row + l * 3 + 3, row + r * 3);
        }
    }
    turns = ((turns % 4) + 4) % 4;
    if (turns == 0) return image;
    Rgb out(turns == 2 ? w : h, turns == 2 ? h : w);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = image.row(y);
        for (int x = 0; x < w; ++x) {
            // Where the source pixel (x, y) lands after the turns (y downwards,
            // so a counter-clockwise turn sends (x, y) to (y, w - 1 - x)).
            int dx, dy;
            switch (turns) {
            case 1: dx = y, dy = w - 1 - x; break;
            case 2: dx = w - 1 - x, dy = h - 1 - y; break;
            default: dx = h - 1 - y, dy = x; break;
            }
            std::memcpy(out.row(dy) + std::size_t(dx) * 3, src + std::size_t(x) * 3, 3);
        }
    }
    return out;
}

}  // namespace fw::media
