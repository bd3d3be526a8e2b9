/*
 * Answers the page's media calls: each one checks its arguments first, hands the file work to the
 * worker queue as a lambda, and resumes to build the JSON reply. A frame or a picture takes three
 * steps: a worker opens the file and reckons from its header, the coroutine waits for a lease on
 * the shared decoding budget, and a second job decodes from the file already open. The lease stays
 * in the coroutine while that job runs, so the budget covers the memory in use. Trouble leaves as
 * a thrown Fail or SystemError, but a picture that won't decode still gives its size.
 */
#include "media/MediaCalls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "bridge/Args.h"
#include "bridge/Base64.h"
#include "bridge/Fail.h"
#include "bridge/MemoryBudget.h"
#include "bridge/Native.h"
#include "bridge/Utf8.h"
#include "files/Folders.h"
#include "files/PagePath.h"
#include "media/Av.h"
#include "media/Decoding.h"
#include "media/Images.h"
#include "media/PictureHeader.h"
#include "platform/Text.h"

namespace fw::media {
namespace {

using Status = platform::Files::Contents::Status;
using Path = std::filesystem::path;

constexpr const char* kNoMedia = "That media isn't on this Mac.";
constexpr const char* kNoClip = "That clip's media isn't on this Mac.";
constexpr const char* kNoSound = "This clip\u2019s file is missing. Relink it in Final Cut, then try again.";
constexpr const char* kNoFrame = "That frame couldn't be read.";
constexpr const char* kNoPicture = "That picture couldn't be read.";
constexpr const char* kNotThrough = "That picture didn't come through.";
constexpr int kJpegQuality = 90;
constexpr double kLongest = 1e9;  // seconds: beyond any media, and safe to scale to ticks

// The last name in `p`: a folder's own name when `p` ends in a separator,
// "/" for the root.
std::string nameOf(const Path& p) {
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // The path "/" has an empty filename, so the text itself is used for it; "/a/b/" has become
    // "/a/b" by now and gives "b".
    std::string name = Path(text).filename().string();
    return repairUtf8(name.empty() ? text : name);
}

std::string quoted(const Path& p) { return curlyQuoted(nameOf(p)); }

// The one budget every decode of a picture or a frame takes its memory from.
MemoryBudget& decodeBudget() {
    // Made on first use and kept for the life of the program, so calls running at once draw on the
    // same budget.
    static MemoryBudget budget(kDecodingMemory);
    return budget;
}

// The size is spelled out in the sentence, so it has to change along with kDecodingMemory.
std::string tooLargeToDecode(const Path& p) {
    return quoted(p) + " would need more than the 1 GiB of memory Framewick decodes pictures in.";
}

// The media file at `location` opened for demuxing; `missing` is the
// sentence for nothing there. Worker thread.
std::unique_ptr<Input> openInput(const platform::Files& fs, const Path& location, const char* missing) {
    platform::Files::Contents why;
    auto reader = fs.openReader(location, why);
    if (!reader) {
        // A missing file takes the caller's sentence and something that is not a file gets its
        // own; any other status carries the system's reason.
        switch (why.status) {
        case Status::missing: throw Fail(missing);
        case Status::notAFile: throw Fail(quoted(location) + " isn't a media file.");
        default: throw platform::SystemError(why.error);
        }
    }
    return std::make_unique<Input>(std::move(reader), nameOf(location));
}

Path located(const Json& args, const char* missing) {
    auto location = files::pageLocation(str(args, "path"));
    if (!location) throw Fail(missing);
    return *location;
}

// A time in seconds from the page: not a number and negative count as 0.
double seconds(const Json& args, const char* key) {
    double s = num(args, key, 0);
    // NaN is caught first because clamp's comparisons are false for it and would let it through to
    // the rounding into ticks.
    return std::isnan(s) ? 0.0 : std::clamp(s, 0.0, kLongest);
}

}  // namespace

Task<Json> mediaCall(Native& n, const Json& args) {
    Path location = located(args, kNoMedia);
    const platform::Files& fs = *n.platform().files;
    // Named awaiter: see onWorker.
    auto reading = onWorker(n.queue(), [&fs, location] { return describe(*openInput(fs, location, kNoMedia)); });
    Description d = co_await reading;
    Json out{{"path", repairUtf8(location.string())}, {"duration", d.duration}, {"video", d.video}};
    // Sides and frame rate are left out when there is no video, rather than sent as zeros.
    if (d.video) {
        out["width"] = d.width;
        out["height"] = d.height;
        out["fps"] = d.fps;
    }
    out["audio"] = d.audio;
    co_return out;
}

Task<Json> frame(Native& n, const Json& args) {
    Path location = located(args, kNoClip);
    double side = num(args, "max_side", 1600);
    // Bounded while still a double, since converting one out of int's range is undefined: 10
    // becomes 64, 5000 becomes 1600, and NaN takes the default.
    int bound = std::isnan(side) ? 1600 : static_cast<int>(std::clamp(side, 64.0, 1600.0));
    double at = seconds(args, "sec");
    const platform::Files& fs = *n.platform().files;
    // The header on a worker, room in the decoding budget here, the decoding
    // on a worker again: waiting for room holds no thread.
    auto opening = onWorker(n.queue(), [&fs, location, bound] {
        // The opened input goes back with the estimate, so the decoding job works on the same open
        // file the memory was reckoned from.
        auto in = openInput(fs, location, kNoClip);
        std::uint64_t need = frameMemory(*in, bound);
        return std::pair{std::move(in), need};
    });
    auto opened = co_await opening;
    std::unique_ptr<Input> in = std::move(opened.first);
    const std::uint64_t need = opened.second;
    auto room = decodeBudget().take(n.queue(), need, tooLargeToDecode(location));
    // Held until the coroutine ends, which is after the decoding job; giving it up sooner would
    // let other decodes take memory still in use.
    MemoryBudget::Lease lease = co_await room;
    auto grabbing = onWorker(n.queue(), [in = std::move(in), at, bound] {
        Rgb image = frameAt(*in, at, bound);
        auto jpeg = encodeJpeg(image, kJpegQuality);
        if (!jpeg || jpeg->empty()) throw Fail(kNoFrame);
        return Json{{"b64", base64(*jpeg)}, {"mime", "image/jpeg"}, {"width", image.width()}, {"height", image.height()}};
    });
    Json out = co_await grabbing;
    co_return out;
}

Task<Json> envelope(Native& n, const Json& args) {
    Path location = located(args, kNoSound);
    std::optional<Span> span;
    double length = num(args, "duration", 0);
    // No duration, zero, a negative one or NaN leaves the span empty. Otherwise both ends are
    // counted in 48000ths of a second: a start of 1.5 becomes 72000, and the bound of 1e9 seconds
    // becomes 4.8e13, well inside 64 bits.
    if (length > 0) {
        span = Span{std::llround(seconds(args, "start") * 48000), std::llround(std::min(length, kLongest) * 48000)};
    }
    const platform::Files& fs = *n.platform().files;
    auto reducing = onWorker(n.queue(), [&fs, location, span] {
        std::size_t count = 0;
        // This call also fills in the count, so it has to come before the reply is put together.
        std::string points = envelopeOf(*openInput(fs, location, kNoSound), span, count);
        return Json{{"b64", base64(points)}, {"rate", 1000}, {"count", count}};
    });
    Json out = co_await reducing;
    co_return out;
}

Task<Json> picture(Native& n, const Json& args) {
    Path location = located(args, kNoPicture);
    double maxSide = num(args, "max_side", 0);
    const platform::Files& fs = *n.platform().files;
    // The size from the header alone, on a worker.
    auto looking = onWorker(n.queue(), [&fs, location] {
        platform::Files::Contents why;
        auto file = fs.openReader(location, why);
        if (!file) {
            // Only a failed read carries the system's reason; a missing file or a folder gets the
            // same sentence as an unreadable picture.
            if (why.status == Status::failed) throw platform::SystemError(why.error);
            throw Fail(kNoPicture);
        }
        if (file->size() > kMaxPictureFileBytes)
            throw Fail(quoted(location) + " is over 256 MB, too large for a picture.");
        auto header = readPictureHeader(*file);
        if (!header) throw Fail(kNoPicture);
        return std::pair{std::move(file), *header};
    });
    auto looked = co_await looking;
    std::unique_ptr<platform::FileReader> file = std::move(looked.first);
    const PictureHeader header = looked.second;
    const int width = header.width, height = header.height;
    // Both sides fit an int, so their product cannot overflow 64 bits. A picture of 20000 × 10000
    // is exactly at the limit and passes.
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxPixels)
        throw Fail(quoted(location) + " has more pixels than Framewick reads (200 million).");
    Json out{{"width", width}, {"height", height}};
    // Written as a negation so that NaN, like zero or a negative side, asks for the size alone.
    if (!(maxSide > 0)) co_return out;

    const PictureSize copy = copySize({width, height}, maxSide);
    const int tw = copy.width, th = copy.height;
    // The estimate must use the size decodePicture will really give, which for a JPEG may lie
    // between the copy's and the stored one.
    PictureSize decoded = decodedSize(header, {tw, th});
    std::uint64_t need = pictureMemory(header, file->size(), decoded.width, decoded.height, tw, th);
    auto room = decodeBudget().take(n.queue(), need, tooLargeToDecode(location));
    MemoryBudget::Lease lease = co_await room;
    auto decoding = onWorker(n.queue(), [file = std::move(file), header, tw, th]() -> std::optional<std::string> {
        // The whole file, read now; decoding checks it still has the header
        // the memory was reckoned from.
        std::string bytes(static_cast<std::size_t>(file->size()), '\0');
        std::size_t got = 0;
        // A read may return fewer bytes than asked for, so it goes on until the buffer is full. A
        // negative result is an error number with its sign turned; zero means the file ended
        // early, and the reply then has no picture.
        while (got < bytes.size()) {
            std::int64_t r = file->readAt(got, bytes.data() + got, bytes.size() - got);
            if (r < 0) throw platform::SystemError(std::strerror(static_cast<int>(-r)));
            if (r == 0) return std::nullopt;
            got += static_cast<std::size_t>(r);
        }
        auto pixels = decodePicture(bytes, header, {tw, th});
        if (!pixels) return std::nullopt;
        // The decoded pixels are handed over rather than copied, as the estimate counts them once.
        auto copy = scaled(std::move(*pixels), tw, th);
        auto png = copy ? encodePng(*copy) : std::nullopt;
        if (!png) return std::nullopt;
        return base64(*png);
    });
    std::optional<std::string> b64 = co_await decoding;
    // Gives the room back before the reply is built, so that a waiting decode can start.
    lease.release();
    if (b64) {
        out["b64"] = std::move(*b64);
        out["mime"] = "image/png";
    }
    co_return out;
}

Task<Json> saveImage(Native& n, const Json& args) {
    std::string text = str(args, "b64");
    // Base64 of more than the limit is refused before it is decoded.
    if (text.empty() || text.size() / 4 * 3 > kMaxSavedImageBytes + 2) throw Fail(kNotThrough);
    std::string ext = str(args, "ext");
    // The page's extension enters the file name only as one of these two; anything else becomes
    // png.
    if (ext != "png" && ext != "jpg") ext = "png";
    std::string name = files::safe(str(args, "name")) + "-" + files::stamp(*n.platform().clock) + "." + ext;
    platform::Files& fs = *n.platform().files;
    auto saving = onWorker(n.queue(), [&fs, text = std::move(text), name] {
        auto bytes = base64Decode(text);
        // The test on the text's length counts padding as bytes and so allows two extra:
        // 55,924,052 characters reckon to exactly the limit, four more are refused. The exact size
        // is known only here.
        if (!bytes || bytes->size() > kMaxSavedImageBytes) throw Fail(kNotThrough);
        Path file = files::movies(fs, "Frames") / name;
        fs.writeAtomic(file, *bytes);
        return repairUtf8(file.string());
    });
    std::string path = co_await saving;
    co_return Json{{"path", path}};
}

}  // namespace fw::media
