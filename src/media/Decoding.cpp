#include "media/Decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
}

#include "bridge/Fail.h"
#include "media/Av.h"
#include "media/Envelope.h"
#include "platform/SystemError.h"
#include "platform/Text.h"

namespace fw::media {
namespace {

constexpr int kEnvelopeRate = 16000;

bool known(AVRational r) { return r.num > 0 && r.den > 0; }

// Packets of one stream handed to its decoder, frames handed to `take` until it
// answers false; the decoder is drained at the end of the file. A damaged
// packet is skipped the way players skip it.
template <class Take>
void decodeStream(Input& in, const AVStream* st, AVCodecContext* dec, Take&& take) {
    PacketPtr pkt = newPacket();
    FramePtr frame = newFrame();
    bool ended = false;
    for (;;) {
        int r = avcodec_receive_frame(dec, frame.get());
        if (r >= 0) {
            if (!take(frame.get())) return;
            av_frame_unref(frame.get());
            continue;
        }
        // The end, or an error the decoder cannot go on from once drained;
        // any other error was one damaged frame and the next packet follows.
        if (r == AVERROR_EOF || ended) return;
        r = av_read_frame(in.get(), pkt.get());
        if (r < 0) {
            ended = true;
            avcodec_send_packet(dec, nullptr);
            continue;
        }
        if (pkt->stream_index == st->index) avcodec_send_packet(dec, pkt.get());
        av_packet_unref(pkt.get());
    }
}

std::string named(const Input& in) { return curlyQuoted(in.name()); }

}  // namespace

Description describe(Input& in) {
    AVFormatContext* fmt = in.get();
    AVStream* video = in.first(AVMEDIA_TYPE_VIDEO);
    // The header holds everything for the usual containers; the rest (raw
    // streams, some older formats) needs a look at the first packets.
    if (fmt->duration == AV_NOPTS_VALUE || fmt->nb_streams == 0 || (video && video->codecpar->width <= 0)) {
        in.probe();
        video = in.first(AVMEDIA_TYPE_VIDEO);
    }
    Description d;
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) d.duration = fmt->duration / double(AV_TIME_BASE);
    d.audio = in.first(AVMEDIA_TYPE_AUDIO) != nullptr;
    if (video) {
        d.video = true;
        Size s = displaySize(video->codecpar->width, video->codecpar->height, video->sample_aspect_ratio.num
                                                                                   ? video->sample_aspect_ratio
                                                                                   : video->codecpar->sample_aspect_ratio,
                             displayMatrix(video));
        d.width = s.width;
        d.height = s.height;
        AVRational rate = known(video->avg_frame_rate) ? video->avg_frame_rate : video->r_frame_rate;
        d.fps = known(rate) ? static_cast<double>(static_cast<float>(av_q2d(rate))) : 0.0;
    }
    return d;
}

namespace {

AVStream* pictures(Input& in) {
    AVStream* st = in.first(AVMEDIA_TYPE_VIDEO);
    if (!st) throw platform::SystemError(named(in) + " has no pictures to take a frame from.");
    return st;
}

// Frames of more than 9 million pixels (beyond 4K) are decoded on one thread:
// each thread holds a frame of its own.
constexpr std::int64_t kManyPixels = 9'000'000;
int frameThreads(const AVCodecParameters* par) {
    return std::int64_t(par->width) * par->height > kManyPixels ? 1 : 0;
}

}  // namespace

std::uint64_t frameMemory(Input& in, int bound) {
    AVStream* st = pictures(in);
    if (st->codecpar->width <= 0 || st->codecpar->height <= 0) {
        in.probe();
        st = pictures(in);
    }
    const AVCodecParameters* par = st->codecpar;
    if (par->width <= 0 || par->height <= 0) throw Fail("That frame couldn't be read.");
    std::uint64_t pixels = std::uint64_t(par->width) * std::uint64_t(par->height);
    int frameBytes = par->format >= 0 ? av_image_get_buffer_size(static_cast<AVPixelFormat>(par->format), par->width,
                                                                  par->height, 64)
                                      : -1;
    // A layout the header leaves out (some containers of JPEG frames) counts
    // as 8-bit 4:4:4 with alpha.
    std::uint64_t frame = frameBytes > 0 ? std::uint64_t(frameBytes) : pixels * 4;
    int threads = frameThreads(par);
    std::uint64_t held = threads ? std::uint64_t(threads) : std::uint64_t(std::min(av_cpu_count() + 1, 16));
    // The frame kept and the one being decoded, and references (a few for
    // the usual streams, none where every frame stands alone).
    const AVCodecDescriptor* codec = avcodec_descriptor_get(par->codec_id);
    held += codec && (codec->props & AV_CODEC_PROP_INTRA_ONLY) ? 2 : 6;
    std::uint64_t copies = Pixels::bytesFor(bound, bound, 3) * 3;
    return frame * held + copies;
}

Rgb frameAt(Input& in, double seconds, int bound) {
    AVStream* st = pictures(in);
    CodecPtr dec = in.decoder(st, frameThreads(st->codecpar));
    dec->max_pixels = static_cast<std::int64_t>(kMaxPixels);

    // The requested moment on a 1/600 second grid, in the stream's own units.
    std::int64_t ticks = std::llround(std::clamp(seconds, 0.0, 1e12) * 600);
    std::int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    std::int64_t target = first + av_rescale_q(ticks, AVRational{1, 600}, st->time_base);
    // Back to the key frame at or before the moment; decoding forward from
    // there gives the exact frame. A file that cannot seek is read from its start.
    if (ticks > 0) avformat_seek_file(in.get(), st->index, std::numeric_limits<std::int64_t>::min(), target, target, 0);

    FramePtr kept;
    decodeStream(in, st, dec.get(), [&](AVFrame* f) {
        std::int64_t pts = f->best_effort_timestamp;
        // Frames before the first one kept, and frames with no time, count as earlier.
        bool after = pts != AV_NOPTS_VALUE && pts > target;
        if (after && kept) return false;
        if (!kept) kept = newFrame();
        av_frame_unref(kept.get());
        av_frame_move_ref(kept.get(), f);
        return !after;
    });
    if (!kept || kept->width <= 0 || kept->height <= 0) throw Fail("That frame couldn't be read.");

    // Scale to fit the bound (never enlarging), then turn upright.
    AVRational sar = kept->sample_aspect_ratio;
    double w = kept->width * (known(sar) ? av_q2d(sar) : 1.0), h = kept->height;
    double factor = std::min(1.0, bound / std::max(w, h));
    int sw = std::max(1, static_cast<int>(std::lround(w * factor)));
    int sh = std::max(1, static_cast<int>(std::lround(h * factor)));
    // Lanczos, as the ffmpeg tool scales frames: chroma interpolated to
    // every pixel on output (SWS_FULL_CHR_H_INT) would cost a third more of
    // the scaling for a difference hardly seen after JPEG's own 4:2:0.
    SwsPtr sws(sws_getContext(kept->width, kept->height, static_cast<AVPixelFormat>(kept->format), sw, sh,
                              AV_PIX_FMT_RGB24, SWS_LANCZOS, nullptr, nullptr, nullptr));
    if (!sws) throw Fail("That frame couldn't be read.");
    // The frame's own colour matrix and range (an unmarked frame is taken as
    // BT.601, as FFmpeg's tools take it); RGB out at full range.
    const int* inTable = sws_getCoefficients(kept->colorspace);
    int srcRange = kept->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    if (kept->format == AV_PIX_FMT_YUVJ420P || kept->format == AV_PIX_FMT_YUVJ422P ||
        kept->format == AV_PIX_FMT_YUVJ444P)
        srcRange = 1;
    sws_setColorspaceDetails(sws.get(), inTable, srcRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    Rgb out(sw, sh);
    if (sws_scale(sws.get(), kept->data, kept->linesize, 0, kept->height, out.planes(), out.strides()) <= 0)
        throw Fail("That frame couldn't be read.");
    Orientation o = orientation(displayMatrix(st));
    return oriented(std::move(out), o.turns, o.mirror);
}

std::string envelopeOf(Input& in, std::optional<Span> span, std::size_t& count) {
    count = 0;
    AVStream* st = in.first(AVMEDIA_TYPE_AUDIO);
    if (!st) return {};
    CodecPtr dec = in.decoder(st, 1);

    // The stretch in output samples (48000 units are 3 samples at 16000 per second).
    std::int64_t begin = 0, end = std::numeric_limits<std::int64_t>::max();
    if (span) {
        begin = span->start / 3 + (span->start % 3 >= 2);
        end = (span->start + span->length) / 3 + ((span->start + span->length) % 3 >= 2);
        std::int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        std::int64_t at = first + av_rescale_q(span->start, AVRational{1, 48000}, st->time_base);
        if (span->start > 0)
            avformat_seek_file(in.get(), st->index, std::numeric_limits<std::int64_t>::min(), at, at, 0);
    }

    Envelope env;
    SwrPtr swr;
    AVChannelLayout inLayout{};
    int inRate = 0, inFormat = -1;
    std::vector<float> out;
    std::int64_t pos = 0;  // output samples from the start of the track
    bool placed = !span;
    bool done = false;

    // Folds converted samples into the envelope, keeping only the stretch.
    auto fold = [&](const float* s, std::int64_t n) {
        std::int64_t from = std::clamp<std::int64_t>(begin - pos, 0, n);
        std::int64_t to = std::clamp<std::int64_t>(end - pos, 0, n);
        if (to > from) env.add(s + from, static_cast<std::size_t>(to - from));
        pos += n;
        if (pos >= end) done = true;
    };
    auto convert = [&](const std::uint8_t** data, int n) {
        int room = swr_get_out_samples(swr.get(), n);
        if (room <= 0) return;
        out.resize(static_cast<std::size_t>(room));
        auto* o = reinterpret_cast<std::uint8_t*>(out.data());
        int got = swr_convert(swr.get(), &o, room, data, n);
        if (got > 0) fold(out.data(), got);
    };

    decodeStream(in, st, dec.get(), [&](AVFrame* f) {
        if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return true;
        // A resampler for what the frames hold, made again if that changes
        // (the old one flushed first).
        if (!swr || f->sample_rate != inRate || f->format != inFormat ||
            av_channel_layout_compare(&f->ch_layout, &inLayout) != 0) {
            if (swr) convert(nullptr, 0);
            swr.reset();
            av_channel_layout_uninit(&inLayout);
            if (av_channel_layout_copy(&inLayout, &f->ch_layout) < 0) return false;
            inRate = f->sample_rate;
            inFormat = f->format;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            SwrContext* s = nullptr;
            if (swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_FLT, kEnvelopeRate, &inLayout,
                                    static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr) < 0)
                return false;
            swr.reset(s);
            // The mix is the plain average of the channels, so a level is the
            // same whether it sits in one channel of one or all channels of many.
            int n = inLayout.nb_channels;
            std::vector<double> matrix(static_cast<std::size_t>(n), 1.0 / n);
            if (swr_set_matrix(s, matrix.data(), n) < 0 || swr_init(s) < 0) return false;
        }
        if (!placed) {
            // Where the first decoded sound sits, from its time stamp.
            std::int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
            if (f->pts != AV_NOPTS_VALUE)
                pos = av_rescale_q(f->pts - first, st->time_base, AVRational{1, kEnvelopeRate});
            placed = true;
        }
        convert(const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
        return !done;
    });
    if (swr && !done) convert(nullptr, 0);  // what the resampler still holds
    av_channel_layout_uninit(&inLayout);
    count = env.count();
    return env.finish();
}

}  // namespace fw::media
