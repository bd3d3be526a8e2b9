#include "media/Av.h"
#include "platform/Text.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/display.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "media/Images.h"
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

std::string avSentence(const std::string& what, int code, bool fromSystem) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    std::string reason;
    if (code == AVERROR_EOF) reason = "it ends too early";
    else if (code == AVERROR_INVALIDDATA && av_strerror(code, text, sizeof text) == 0) reason = text;
    else if (code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS) || code == AVERROR_DECODER_NOT_FOUND ||
             code == AVERROR_DEMUXER_NOT_FOUND)
        reason = "it uses features this Mac can't read";
    else if (code == AVERROR(ENOMEM) && !fromSystem) reason = "it claims sizes too large to read";
    else if (fromSystem && av_strerror(code, text, sizeof text) == 0 && text[0]) reason = text;
    else reason = "its contents aren't understood";
    // FFmpeg's texts start with a capital and carry no full stop.
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    return what + ": " + reason + ".";
}

namespace {

constexpr int kIoBuffer = 1 << 16;

// Refuses every picture buffer a decoder asks for: what it read of the
// header before asking is all that is wanted.
int refuseBuffer(AVCodecContext*, AVFrame*, int) { return AVERROR_EXIT; }

}  // namespace

// The file's reader, shared by the Inputs that read it; reads are taken in turn.
struct Input::Source {
    std::unique_ptr<platform::FileReader> reader;
    std::mutex lock;
};

Input::Input(std::unique_ptr<platform::FileReader> reader, std::string name)
    : source_(std::make_shared<Source>()), name_(std::move(name)) {
    source_->reader = std::move(reader);
    open();
}

Input::Input(std::shared_ptr<Source> source, std::string name) : source_(std::move(source)), name_(std::move(name)) {
    open();
}

std::unique_ptr<Input> Input::again() const { return std::unique_ptr<Input>(new Input(source_, name_)); }

void Input::open() {
    // Damaged files are answered with a sentence; FFmpeg's own log lines
    // would only clutter the program's output. FFmpeg's demuxers take memory
    // for what a header declares before reading it (a 200-byte WAV whose
    // INFO list claims 2 GB had 760 MB zeroed); no single piece may be
    // larger than kMaxFfmpegPiece.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(kMaxFfmpegPiece);
    });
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
    fmt_->probesize = kProbeBytes;
    // A damaged file may claim anything; never follow references to other
    // files or protocols from inside it. Every opening goes through
    // openOther, which refuses and remembers that it was asked.
    fmt_->protocol_whitelist = av_strdup("none");
    fmt_->opaque = this;
    fmt_->io_open = &Input::openOther;
    // The kind of file first: playlists and manifests only name other files
    // (and fail in misleading ways when they can't open them).
    const AVInputFormat* kind = nullptr;
    int r = av_probe_input_buffer2(io_, &kind, "", nullptr, 0, 0);
    if (r >= 0 && kind && av_match_name(kind->name, "hls,dash,concat,imf,sdp,rtsp,rtp")) {
        referred_ = true;
        r = AVERROR(EPERM);
    }
    if (r < 0) avformat_free_context(fmt_);
    else r = avformat_open_input(&fmt_, nullptr, kind, nullptr);  // frees fmt_ on failure
    if (r < 0) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
        fail(r == AVERROR_EOF ? AVERROR_INVALIDDATA : r);
    }
}

Input::~Input() {
    avformat_close_input(&fmt_);
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

void Input::fail(int code) const {
    if (referred_)
        throw platform::SystemError(curlyQuoted(name_) +
                                    " refers to media kept in other files; Framewick reads only the file it's given.");
    bool fromSystem = ioError_ != 0 && code == ioError_;
    throw platform::SystemError(avSentence(curlyQuoted(name_) + " couldn't be read as media", code, fromSystem));
}

void Input::probe() {
    // No decoder may open while the packets are looked at: FFmpeg would
    // otherwise decode frames to learn what the header left out, a picture
    // claiming 14000 x 14000 pixels taking gigabytes.
    char* kept = fmt_->codec_whitelist;
    fmt_->codec_whitelist = av_strdup("none");
    if (!fmt_->codec_whitelist) throw std::bad_alloc();
    int r = avformat_find_stream_info(fmt_, nullptr);
    av_freep(&fmt_->codec_whitelist);
    fmt_->codec_whitelist = kept;
    if (r < 0) fail(r);
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        AVStream* st = fmt_->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->codecpar->width <= 0) sizeFromHeader(st);
    }
}

// The picture size of a stream whose container does not give it (a picture
// file, a raw stream), as its decoder reads it from the first packets; the
// decoder is never given memory for a picture, so nothing is decoded.
void Input::sizeFromHeader(AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return;
    CodecPtr dec(avcodec_alloc_context3(codec));
    if (!dec) throw std::bad_alloc();
    if (avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return;
    dec->thread_count = 1;
    dec->get_buffer2 = &refuseBuffer;
    dec->max_pixels = static_cast<std::int64_t>(kMaxPixels);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return;
    PacketPtr pkt = newPacket();
    FramePtr frame = newFrame();
    std::int64_t bytes = 0;
    for (int packets = 0; packets < 64 && bytes < kProbeBytes && dec->width <= 0; ++packets) {
        if (av_read_frame(fmt_, pkt.get()) < 0) break;
        if (pkt->stream_index == st->index) {
            bytes += pkt->size;
            if (avcodec_send_packet(dec.get(), pkt.get()) >= 0)
                while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) av_frame_unref(frame.get());
        }
        av_packet_unref(pkt.get());
    }
    if (dec->width > 0 && dec->height > 0) {
        st->codecpar->width = dec->width;
        st->codecpar->height = dec->height;
        if (!st->codecpar->sample_aspect_ratio.num) st->codecpar->sample_aspect_ratio = dec->sample_aspect_ratio;
    }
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
    if (r < 0) fail(r);
    return c;
}

int Input::readPacket(void* self, std::uint8_t* buf, int size) {
    auto* in = static_cast<Input*>(self);
    std::int64_t got;
    {
        std::lock_guard hold(in->source_->lock);
        got = in->source_->reader->readAt(in->pos_, buf, static_cast<std::size_t>(size));
    }
    if (got < 0) return in->ioError_ = AVERROR(static_cast<int>(-got));
    if (got == 0) return AVERROR_EOF;
    in->pos_ += static_cast<std::uint64_t>(got);
    return static_cast<int>(got);
}

std::int64_t Input::seek(void* self, std::int64_t offset, int whence) {
    auto* in = static_cast<Input*>(self);
    auto size = static_cast<std::int64_t>(in->source_->reader->size());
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

int Input::openOther(AVFormatContext* s, AVIOContext**, const char*, int, AVDictionary**) {
    static_cast<Input*>(s->opaque)->referred_ = true;
    return AVERROR(EPERM);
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
        // Shown point (x', y') = (a x + c y, b x + d y) with a, b, c, d =
        // m[0], m[1], m[3], m[4]. Negating a and b is the same as mirroring
        // the picture before the transform, so what is left is the rotation
        // that follows the mirror (negating c and d instead would leave the
        // rotation that comes first, and turn a transposing matrix the
        // other way).
        o.mirror = true;
        m[0] = -m[0];
        m[1] = -m[1];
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
