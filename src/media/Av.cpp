#include "media/Av.h"
#include "platform/Text.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/SystemError.h"

namespace fw::media {

FramePtr newFrame() {
    FramePtr f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

PacketPtr newPacket() {
    PacketPtr p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

std::string avSentence(const std::string& what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    std::string reason;
    if (code == AVERROR_EOF) reason = "it ends too early";
    else if (av_strerror(code, text, sizeof text) == 0 && text[0]) reason = text;
    else reason = "its contents aren't understood";
    // FFmpeg's texts start with a capital and carry no full stop.
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    return what + ": " + reason + ".";
}

namespace {

constexpr int kIoBuffer = 1 << 16;

[[noreturn]] void fail(const std::string& name, int code) {
    throw platform::SystemError(avSentence(curlyQuoted(name) + " couldn't be read as media", code));
}

}  // namespace

Input::Input(std::unique_ptr<platform::FileReader> reader, std::string name)
    : reader_(std::move(reader)), name_(std::move(name)) {
    // Damaged files are answered with a sentence; FFmpeg's own log lines
    // would only clutter the program's output.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) throw std::bad_alloc();
    io_ = avio_alloc_context(buffer, kIoBuffer, 0, this, &Input::readPacket, nullptr, &Input::seek);
    if (!io_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    fmt_ = avformat_alloc_context();
    if (!fmt_) {
        avio_context_free(&io_);
        throw std::bad_alloc();
    }
    fmt_->pb = io_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A damaged file may claim anything; never follow references to other
    // files or protocols from inside it.
    fmt_->protocol_whitelist = av_strdup("none");
    int r = avformat_open_input(&fmt_, nullptr, nullptr, nullptr);  // frees fmt_ on failure
    if (r < 0) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
        fail(name_, r == AVERROR_EOF ? AVERROR_INVALIDDATA : r);
    }
}

Input::~Input() {
    avformat_close_input(&fmt_);
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

void Input::probe() {
    int r = avformat_find_stream_info(fmt_, nullptr);
    if (r < 0) fail(name_, r);
}

AVStream* Input::first(AVMediaType type) const {
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        AVStream* st = fmt_->streams[i];
        // Cover art is stored as a video stream of one picture.
        if (st->codecpar->codec_type == type && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) return st;
    }
    return nullptr;
}

CodecPtr Input::decoder(const AVStream* st, int threads) const {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) throw platform::SystemError(curlyQuoted(name_) + " uses a kind of media this Mac can't decode.");
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) throw std::bad_alloc();
    int r = avcodec_parameters_to_context(c.get(), st->codecpar);
    if (r >= 0) {
        c->pkt_timebase = st->time_base;
        c->thread_count = threads;
        r = avcodec_open2(c.get(), codec, nullptr);
    }
    if (r < 0) fail(name_, r);
    return c;
}

int Input::readPacket(void* self, std::uint8_t* buf, int size) {
    auto* in = static_cast<Input*>(self);
    std::int64_t got = in->reader_->readAt(in->pos_, buf, static_cast<std::size_t>(size));
    if (got < 0) return AVERROR(static_cast<int>(-got));
    if (got == 0) return AVERROR_EOF;
    in->pos_ += static_cast<std::uint64_t>(got);
    return static_cast<int>(got);
}

std::int64_t Input::seek(void* self, std::int64_t offset, int whence) {
    auto* in = static_cast<Input*>(self);
    auto size = static_cast<std::int64_t>(in->reader_->size());
    std::int64_t to;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = static_cast<std::int64_t>(in->pos_) + offset; break;
    case SEEK_END: to = size + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    in->pos_ = static_cast<std::uint64_t>(to);
    return to;
}

std::array<std::int32_t, 9> displayMatrix(const AVStream* st) {
    std::array<std::int32_t, 9> m{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data && size >= sizeof(std::int32_t) * 9) std::memcpy(m.data(), data, sizeof(std::int32_t) * 9);
    return m;
}

Orientation orientation(const std::array<std::int32_t, 9>& matrix) {
    Orientation o;
    std::array<std::int32_t, 9> m = matrix;
    // A negative determinant is a mirror; take it out first so the rest is a
    // pure rotation.
    double det = double(m[0]) * m[4] - double(m[1]) * m[3];
    if (det < 0) {
        o.mirror = true;
        av_display_matrix_flip(m.data(), 1, 0);
    }
    double degrees = av_display_rotation_get(m.data());  // counter-clockwise
    if (std::isnan(degrees)) return Orientation{};
    long quarter = std::lround(degrees / 90.0);
    o.turns = static_cast<int>(((quarter % 4) + 4) % 4);
    return o;
}

Size displaySize(int width, int height, AVRational sampleAspect, const std::array<std::int32_t, 9>& matrix) {
    double w = width, h = height;
    if (sampleAspect.num > 0 && sampleAspect.den > 0) w *= av_q2d(sampleAspect);
    // The bounding box of the rectangle 0,0,w,h under the matrix: x' = a x + c y,
    // y' = b x + d y with a, b, c, d in 16.16 fixed point.
    double a = matrix[0] / 65536.0, b = matrix[1] / 65536.0, c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
    double tw = std::fabs(a * w) + std::fabs(c * h);
    double th = std::fabs(b * w) + std::fabs(d * h);
    auto whole = [](double v) {
        // std::round rounds halves away from zero.
        v = std::round(v);
        return v < static_cast<double>(std::numeric_limits<long>::max()) ? static_cast<long>(v) : 0L;
    };
    return {whole(tw), whole(th)};
}

}  // namespace fw::media
