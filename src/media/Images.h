#pragma once
// Still pictures: reading a picture file's size and pixels (JPEG through
// libjpeg-turbo, PNG through libpng, other kinds through FFmpeg), scaling with
// a high-quality filter, and writing JPEG and PNG.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::media {

// The most pixels a picture or a video frame may have; anything claiming
// more is refused before memory is taken for it. 200 million covers the
// largest camera sensors.
inline constexpr std::uint64_t kMaxPixels = 200'000'000;

// 8-bit RGBA, alpha last and premultiplied, rows without padding.
struct Rgba {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

// 8-bit RGB, rows without padding.
struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

struct PictureSize {
    int width = 0, height = 0;
};

// What a picture file holds. `size` is empty when the bytes are not a picture
// this program reads (or when its first image cannot be found).
class PictureBytes {
public:
    explicit PictureBytes(std::string_view bytes);
    const std::optional<PictureSize>& size() const { return size_; }
    // The pixels at no less than `atLeast` on both sides where the format can
    // decode at a reduced size cheaply (JPEG), else at the stored size.
    // Empty when decoding fails or the picture is over kMaxPixels.
    std::optional<Rgba> decode(PictureSize atLeast) const;

private:
    enum class Kind { none, jpeg, png, other };
    std::string_view bytes_;
    Kind kind_ = Kind::none;
    std::optional<PictureSize> size_;
};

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
