#pragma once
// Still pictures: their pixels (JPEG through libjpeg-turbo, PNG through
// libpng, GIF, WebP, TIFF and BMP through FFmpeg), scaling with a
// high-quality filter, and writing JPEG and PNG. What a picture file is and
// how large comes from its header alone (PictureHeader.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/Av.h"

namespace fw::media {

struct PictureHeader;

// The most pixels a picture or a video frame may have; anything claiming
// more is refused before memory is taken for it. 200 million covers the
// largest camera sensors.
inline constexpr std::uint64_t kMaxPixels = 200'000'000;

// 8-bit pixels laid out the way FFmpeg lays out the frames it makes: each row
// starts aligned and has room after it, and rows of room follow the last,
// because FFmpeg's scaler reads and writes past the visible pixels of a row
// in whole vector widths. Every buffer handed to the scaler is one of these.
class Pixels {
public:
    Pixels() = default;
    // `bytesPerPixel` 3 (RGB) or 4 (RGBA). Throws std::bad_alloc.
    Pixels(int width, int height, int bytesPerPixel);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return frame_ ? static_cast<std::size_t>(frame_->linesize[0]) : 0; }
    std::uint8_t* row(int y) const { return frame_->data[0] + stride() * static_cast<std::size_t>(y); }
    std::uint8_t* const* planes() const { return frame_->data; }
    const int* strides() const { return frame_->linesize; }
    explicit operator bool() const { return frame_ != nullptr; }

    // Copies of the last pixel of each row into the room after it. The
    // scaler's filters run a few pixels past the edge of a narrow picture
    // (their length is rounded up to whole vector widths), and must find the
    // edge there rather than whatever the room holds.
    void extendEdges();

    // The bytes such a buffer takes, for reckoning before it is made.
    static std::uint64_t bytesFor(std::uint64_t width, std::uint64_t height, int bytesPerPixel);
    // Pixels of room after each row, at least.
    static constexpr int kRoom = 16;

private:
    int width_ = 0, height_ = 0, bytesPerPixel_ = 0;
    FramePtr frame_;
};

// 8-bit RGBA, alpha last and premultiplied.
struct Rgba : Pixels {
    Rgba() = default;
    Rgba(int width, int height) : Pixels(width, height, 4) {}
};

// 8-bit RGB.
struct Rgb : Pixels {
    Rgb() = default;
    Rgb(int width, int height) : Pixels(width, height, 3) {}
};

struct PictureSize {
    int width = 0, height = 0;
};

// The size of a picture's copy that fits `maxSide` (> 0): copies are only
// ever smaller, each side cut toward zero and at least 1.
PictureSize copySize(PictureSize stored, double maxSide);

// The pixels of the picture file `bytes`, whose header `header` describes, at
// no less than `atLeast` on both sides where the format can decode at a
// reduced size cheaply (JPEG), else at the stored size. Empty when decoding
// fails, when the file's header is not `header`, or when the decoded picture
// is not the size its header says.
std::optional<Rgba> decodePicture(std::string_view bytes, const PictureHeader& header, PictureSize atLeast);

// The size `decodePicture` gives for `atLeast`.
PictureSize decodedSize(const PictureHeader& header, PictureSize atLeast);

// `src` scaled to `width` × `height` with a Lanczos filter. Empty on failure.
std::optional<Rgba> scaled(Rgba src, int width, int height);

// PNG of `image` (straight alpha in the file, as PNG wants it); empty on failure.
std::optional<std::string> encodePng(const Rgba& image);
// Baseline JPEG of `image` at `quality` (1-100), 4:2:0; empty on failure.
std::optional<std::string> encodeJpeg(const Rgb& image, int quality);

// `image` turned by `turns` counter-clockwise quarter turns after an optional
// left-right mirror.
Rgb oriented(Rgb image, int turns, bool mirror);

}  // namespace fw::media
