#pragma once
// What a picture file is and how large, from its header alone: nothing is
// decoded, so a small file claiming a huge picture costs nothing to ask.
// The formats read are the raster pictures people have: JPEG, PNG, GIF,
// WebP (still), TIFF and BMP. Anything else (SVG and other drawings
// included) is not a picture here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Files.h"

namespace fw::media {

enum class PictureKind { jpeg, png, gif, webp, tiff, bmp };

// How a JPEG is laid out, as far as decoding it costs memory and work.
struct JpegLayout {
    struct Component {
        int id = 0, h = 1, v = 1;
        std::uint64_t blocks = 0;  // 8 × 8 blocks the component covers
        bool operator==(const Component&) const = default;
    };
    std::array<Component, 4> components{};
    int count = 0;
    bool progressive = false;
    // Decoding keeps every coefficient of the picture until its last scan
    // (progressive, or the first scan holds only some components).
    bool keepsCoefficients = false;
    std::uint64_t coefficientBytes = 0;  // what keeping them takes
    std::uint64_t blocks = 0;            // of all components
    bool operator==(const JpegLayout&) const = default;
};

struct PictureHeader {
    PictureKind kind = PictureKind::png;
    int width = 0, height = 0;
    JpegLayout jpeg;  // JPEG only
    bool operator==(const PictureHeader&) const = default;
};

// The header of the picture in `file`, or empty when it is not a picture of
// the formats read (or its header is damaged). Reads only what the header
// takes, at most a few pieces of 64 KiB; never decodes.
std::optional<PictureHeader> readPictureHeader(platform::FileReader& file);

// A FileReader over bytes in memory.
class BytesReader final : public platform::FileReader {
public:
    explicit BytesReader(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::int64_t readAt(std::uint64_t offset, void* buf, std::size_t n) override;

private:
    std::string_view bytes_;
};

// The most times a JPEG's scans may go over its blocks, on average. A
// progressive JPEG from an ordinary encoder goes over each block 6 to 10
// times; every scan costs work over all the blocks it covers, so a small
// file with thousands of empty scans would otherwise take minutes.
inline constexpr int kMaxJpegPasses = 16;

// Whether the scans of the JPEG `bytes` (whose header is `header`) go over
// its blocks at most kMaxJpegPasses times on average, up to its end of image.
bool jpegScansWithinBound(std::string_view bytes, const PictureHeader& header);

// The memory decoding the picture to `decoded` and scaling it to `copy`
// takes at most, with the file's bytes (`fileBytes`) held meanwhile.
std::uint64_t pictureMemory(const PictureHeader& header, std::uint64_t fileBytes, int decodedWidth, int decodedHeight,
                            int copyWidth, int copyHeight);

}  // namespace fw::media
