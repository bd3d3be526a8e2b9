// Pictures of any bytes, the way `picture` reads them: the header, then,
// within the room the call would grant, the pixels at a small copy's size,
// the copy scaled with the high-quality filter and written as PNG. A decoded
// picture must have the size its header promised.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/Images.h"
#include "media/PictureHeader.h"

namespace {

// Jobs the call would run; larger ones only wait longer for the same code.
constexpr std::uint64_t kRoom = std::uint64_t(256) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fw::media;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    BytesReader reader(bytes);
    auto header = readPictureHeader(reader);
    if (!header) return 0;
    if (header->width <= 0 || header->height <= 0) std::abort();
    if (std::uint64_t(header->width) * std::uint64_t(header->height) > kMaxPixels) return 0;
    // A small copy, its side taken from the input so that odd sizes come up.
    const double maxSide = 1 + size % 23;
    const PictureSize copy = copySize({header->width, header->height}, maxSide);
    const PictureSize decoded = decodedSize(*header, copy);
    if (pictureMemory(*header, size, decoded.width, decoded.height, copy.width, copy.height) > kRoom) return 0;
    auto pixels = decodePicture(bytes, *header, copy);
    if (!pixels) return 0;
    if (pixels->width() != decoded.width || pixels->height() != decoded.height) std::abort();
    auto scaledCopy = scaled(std::move(*pixels), copy.width, copy.height);
    if (!scaledCopy) return 0;
    if (scaledCopy->width() != copy.width || scaledCopy->height() != copy.height) std::abort();
    auto png = encodePng(*scaledCopy);
    if (!png || png->empty()) std::abort();
    return 0;
}
