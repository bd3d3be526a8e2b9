#include "media/Decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
}

#include "bridge/Fail.h"
#include "bridge/Workers.h"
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
    // A start time from a hostile header may put the sum past the range: the
    // moment is then after every frame.
    std::int64_t target = 0;
    if (__builtin_add_overflow(first, av_rescale_q(ticks, AVRational{1, 600}, st->time_base), &target))
        target = std::numeric_limits<std::int64_t>::max();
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

namespace {

// Output samples converted at a time: the one buffer the envelope needs,
// however much sound a packet holds or however far the rate is raised.
constexpr int kChunk = 4096;
// How much sound a part decoded apart starts early by, so that its decoder
// and resampler have settled when its own stretch begins: seconds, and at
// least this many input samples (a resampler raising a very low rate reaches
// that many samples back and forth).
constexpr double kSettleSeconds = 0.2;
constexpr std::int64_t kSettleSamples = 64;
// The highest sample rate read: recordings go to 768 kHz, and a resampler
// lowering a rate keeps a filter as long as the ratio (a header claiming 330
// million samples a second had it take 700 MB).
constexpr int kHighestRate = 768'000;
// The shortest stretch worth decoding in parts side by side (output samples).
constexpr std::int64_t kShortestPart = 20 * kEnvelopeRate;

// Output samples from the track's start, [begin, end).
struct Stretch {
    std::int64_t begin = 0, end = 0;
};

// Where the decoded sound lies, in the track's time base.
std::int64_t trackStart(const AVStream* st) { return st->start_time != AV_NOPTS_VALUE ? st->start_time : 0; }

// Beyond any sound, in output samples (a billion seconds), and safe to add,
// subtract and scale by any rate without overflow.
constexpr std::int64_t kFarthest = std::int64_t(1'000'000'000) * kEnvelopeRate;

// A time in the track's units from the track's start as `rate` samples a
// second, rounded down; none when it is unknown or absurd (a hostile time base
// or time stamp).
std::optional<std::int64_t> samplesAt(const AVStream* st, std::int64_t units, int rate) {
    std::int64_t since = 0;
    if (units == AV_NOPTS_VALUE || __builtin_sub_overflow(units, trackStart(st), &since)) return std::nullopt;
    if (st->time_base.num <= 0 || st->time_base.den <= 0 || rate <= 0) return std::nullopt;
    std::int64_t n = av_rescale_q_rnd(since, st->time_base, AVRational{1, rate},
                                      static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
    if (n < -kFarthest || n > kFarthest) return std::nullopt;
    return n;
}

// How a pass over a stretch ended: the sound reached the stretch's end, or
// ended before it, or the seek to it landed after its start (a damaged or
// hostile header places sound wrongly), so the pass must start at the beginning.
enum class Reach { end, short_, late };

// The sound of `stretch` decoded, made mono at 16000 per second and folded
// into `env`; `seekFirst` goes to a little before the stretch first. The
// resampler starts on an input sample that falls exactly on an output sample,
// so parts decoded apart give the samples one pass gives.
Reach reduce(Input& in, Stretch stretch, bool seekFirst, Envelope& env) {
    AVStream* st = in.first(AVMEDIA_TYPE_AUDIO);
    CodecPtr dec = in.decoder(st, 1);
    const std::int64_t first = trackStart(st);
    if (seekFirst) {
        int rate = st->codecpar->sample_rate > 0 ? st->codecpar->sample_rate : kEnvelopeRate;
        double settle = std::max(kSettleSeconds, double(kSettleSamples) / rate);
        std::int64_t from = std::max<std::int64_t>(0, stretch.begin - std::llround(settle * kEnvelopeRate));
        std::int64_t at = 0;
        if (st->time_base.num > 0 && st->time_base.den > 0 &&
            !__builtin_add_overflow(first, av_rescale_q(from, AVRational{1, kEnvelopeRate}, st->time_base), &at))
            avformat_seek_file(in.get(), st->index, std::numeric_limits<std::int64_t>::min(), at, at, 0);
    }

    SwrPtr swr;
    AVChannelLayout inLayout{};
    int inRate = 0, inFormat = -1;
    std::vector<float> out(kChunk);
    std::int64_t pos = 0;  // output samples from the start of the track
    bool placed = false, done = false, late = false;

    // Folds converted samples into the envelope, keeping only the stretch.
    auto fold = [&](const float* s, std::int64_t n) {
        std::int64_t from = std::clamp<std::int64_t>(stretch.begin - pos, 0, n);
        std::int64_t to = std::clamp<std::int64_t>(stretch.end - pos, 0, n);
        if (to > from) env.add(s + from, static_cast<std::size_t>(to - from));
        pos += n;
        if (pos >= stretch.end) done = true;
    };
    // Converts `n` input samples (null `data`: what the resampler still
    // holds, at the end) a chunk at a time; input beyond a chunk's worth
    // waits in the resampler, which keeps it in its own input form.
    auto convert = [&](const std::uint8_t** data, int n) {
        auto* o = reinterpret_cast<std::uint8_t*>(out.data());
        int got = swr_convert(swr.get(), &o, kChunk, data, n);
        while (got > 0) {
            fold(out.data(), got);
            if (done || (data && got < kChunk)) break;
            got = swr_convert(swr.get(), &o, kChunk, data, 0);  // the same planes, no new samples
        }
        if (got < 0) in.fail(got);
    };
    std::vector<const std::uint8_t*> planes;

    decodeStream(in, st, dec.get(), [&](AVFrame* f) {
        if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return true;
        // A resampler for what the frames hold, made again if that changes
        // (the old one flushed first).
        if (!swr || f->sample_rate != inRate || f->format != inFormat ||
            av_channel_layout_compare(&f->ch_layout, &inLayout) != 0) {
            if (swr) convert(nullptr, 0);
            if (done) return false;
            swr.reset();
            av_channel_layout_uninit(&inLayout);
            if (av_channel_layout_copy(&inLayout, &f->ch_layout) < 0) throw std::bad_alloc();
            if (f->sample_rate > kHighestRate)
                throw platform::SystemError(named(in) + " has sound at more samples a second than Framewick reads (768,000).");
            inRate = f->sample_rate;
            inFormat = f->format;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            SwrContext* s = nullptr;
            int r = swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_FLT, kEnvelopeRate, &inLayout,
                                        static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
            if (r < 0) in.fail(r);
            swr.reset(s);
            // The mix is the plain average of the channels, so a level is the
            // same whether it sits in one channel of one or all channels of many.
            int n = inLayout.nb_channels;
            std::vector<double> matrix(static_cast<std::size_t>(n), 1.0 / n);
            if ((r = swr_set_matrix(s, matrix.data(), n)) < 0 || (r = swr_init(s)) < 0) in.fail(r);
        }
        int skip = 0;
        if (!placed) {
            // Where the first decoded sound sits, from its time stamp, moved
            // on to the first input sample that falls on an output sample.
            if (auto at = samplesAt(st, f->pts, inRate)) {
                std::int64_t sample = *at;
                std::int64_t step = inRate / std::gcd(inRate, kEnvelopeRate);
                std::int64_t aligned = sample >= 0 ? (sample + step - 1) / step * step : sample / step * step;
                skip = static_cast<int>(std::min<std::int64_t>(aligned - sample, f->nb_samples));
                pos = aligned / step * (kEnvelopeRate / std::gcd(inRate, kEnvelopeRate));
            }
            placed = true;
            // After a seek only a time stamp at or before the stretch says where the sound is.
            if (seekFirst && (!samplesAt(st, f->pts, inRate) || pos > stretch.begin)) {
                late = true;
                return false;
            }
        }
        if (skip >= f->nb_samples) return true;
        // The frame's planes (one for interleaved samples), past the skipped samples.
        bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
        int count = planar ? f->ch_layout.nb_channels : 1;
        std::size_t step = static_cast<std::size_t>(av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format))) *
                           (planar ? 1 : static_cast<std::size_t>(f->ch_layout.nb_channels));
        planes.assign(f->extended_data, f->extended_data + count);
        for (auto& p : planes) p += step * static_cast<std::size_t>(skip);
        convert(planes.data(), f->nb_samples - skip);
        return !done;
    });
    av_channel_layout_uninit(&inLayout);
    if (late || (seekFirst && !placed)) return Reach::late;
    if (swr && !done) convert(nullptr, 0);  // what the resampler still holds
    return done ? Reach::end : Reach::short_;
}

// One pass over `stretch`, from the start of the file when a seek can't be trusted.
void reduceWhole(Input& in, Stretch stretch, Envelope& env) {
    if (reduce(in, stretch, stretch.begin > 0, env) != Reach::late) return;
    env = Envelope();
    reduce(*in.again(), stretch, false, env);
}

}  // namespace

std::string envelopeOf(Input& in, std::optional<Span> span, std::size_t& count, std::size_t parts) {
    count = 0;
    AVStream* st = in.first(AVMEDIA_TYPE_AUDIO);
    if (!st) return {};

    // The stretch in output samples (48000 units are 3 samples at 16000 per second).
    Stretch whole{0, std::numeric_limits<std::int64_t>::max()};
    if (span) {
        whole.begin = span->start / 3 + (span->start % 3 >= 2);
        whole.end = (span->start + span->length) / 3 + ((span->start + span->length) % 3 >= 2);
    }
    // A QuickTime or MP4 track's length is its edit list's: the encoder's
    // padding after the sound is decoded but not played. (The priming before
    // it is marked on the packets, and the decoder drops it.)
    std::optional<std::int64_t> known;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        std::int64_t end = 0;
        if (!__builtin_add_overflow(st->duration, trackStart(st), &end)) known = samplesAt(st, end, kEnvelopeRate);
        if (known && *known <= 0) known.reset();
    }
    whole.end = std::min(whole.end, kFarthest);
    if (known && std::string_view(in.get()->iformat->name).starts_with("mov,")) whole.end = std::min(whole.end, *known);
    if (whole.end <= whole.begin) return {};

    // Long sound whose time stamps count its samples is decoded in parts side
    // by side, one per core, each part a whole number of windows, joined in order.
    std::int64_t length = std::min(whole.end, known.value_or(whole.begin)) - whole.begin;
    int rate = st->codecpar->sample_rate;
    bool exact = rate > 0 && st->time_base.num == 1 && st->time_base.den == rate;
    if (parts == 0) parts = std::max(1u, std::thread::hardware_concurrency());
    parts = std::min<std::size_t>(parts, static_cast<std::size_t>(std::max<std::int64_t>(1, length / kShortestPart)));
    if (exact && parts > 1) {
        std::int64_t windows = (length + Envelope::kWindow - 1) / Envelope::kWindow;
        std::vector<Stretch> stretches(parts);
        for (std::size_t i = 0; i < parts; ++i) {
            stretches[i].begin = whole.begin + Envelope::kWindow * (windows * std::int64_t(i) / std::int64_t(parts));
            stretches[i].end = whole.begin + Envelope::kWindow * (windows * std::int64_t(i + 1) / std::int64_t(parts));
        }
        stretches.back().end = whole.end;  // the sound may run on past what the header says
        std::vector<Envelope> envs(parts);
        std::vector<Reach> reached(parts, Reach::end);
        std::vector<std::unique_ptr<Input>> inputs(parts);
        for (std::size_t i = 1; i < parts; ++i) inputs[i] = in.again();
        std::vector<std::unique_ptr<workers::Ahead>> ahead;
        for (std::size_t i = 1; i < parts; ++i)
            ahead.push_back(std::make_unique<workers::Ahead>(
                [&, i] { reached[i] = reduce(*inputs[i], stretches[i], true, envs[i]); }));
        reached[0] = reduce(in, stretches[0], whole.begin > 0, envs[0]);
        for (auto& a : ahead) a->finish();
        // Every part but the last must have reached its end (else the sound
        // is shorter than the header says, or a seek went wrong): one pass then.
        if (std::all_of(reached.begin(), reached.end() - 1, [](Reach r) { return r == Reach::end; }) &&
            reached.back() != Reach::late) {
            std::string points;
            for (auto& e : envs) count += e.count();
            points.reserve(count * 4);
            for (auto& e : envs) points += e.finish();
            return points;
        }
        envs.clear();
        Envelope env;
        reduceWhole(*in.again(), whole, env);
        count = env.count();
        return env.finish();
    }

    Envelope env;
    reduceWhole(in, whole, env);
    count = env.count();
    return env.finish();
}

}  // namespace fw::media
