/*
 * Builds each seed as a string of bytes and writes it, after the prefix, to a numbered file.
 * Container seeds are encoded and muxed into a scratch file, read back and deleted; the hostile
 * ones are put together in memory, the sound ones through a WAV builder that writes whatever
 * header it is told. A container that this FFmpeg can't make is left out without an error, so the
 * number of seeds, and the number a given seed gets, depend on the build.
 */
#pragma once
// The seed files of the media fuzz targets, written into a folder: small
// files of the kinds the media calls meet, made with FFmpeg's libraries at
// run time (sound and pictures in the usual containers, a turned clip), and
// hostile ones made by hand (sound at 1 Hz in 20000-byte packets, float sound
// holding NaN and infinity, pictures claiming 14000 × 14000 pixels, a
// playlist, a concatenation list). `prefix` goes before each seed's bytes.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fw::fuzz {

// Lowest byte first, as WAV and GIF store numbers: le(14000, 2) gives B0 36. Bits above the asked
// width are dropped. `bytes` may be 4 at most, since a larger shift would exceed the 32-bit value.
inline std::string le(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// Checks nothing, so a caller can state a rate, block size or width that ordinary sound wouldn't
// have. Only the lengths are derived: the RIFF size counts what follows it, 36 bytes plus the
// samples, so 2000 sample bytes give 2036.
inline std::string wavFile(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                           std::uint16_t blockAlign, const std::string& samples) {
    std::string fmt = le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * blockAlign, 4) + le(blockAlign, 2) +
                      le(bits, 2);
    // 16 is the length of `fmt`: four 2-byte and two 4-byte fields.
    std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(std::uint32_t(samples.size()), 4) + samples;
    return "RIFF" + le(std::uint32_t(body.size()), 4) + body;
}

// `codec` is an encoder's name, such as libopus, not a format's. `type` has to match that encoder,
// since it decides which settings are filled in before opening.
struct Track {
    const char* codec;
    AVMediaType type;
};

// A few frames of a tone or a 16 × 16 moving pattern per track, encoded and
// muxed into `path` as `format`; `matrix` goes on the video track. False
// when this FFmpeg lacks an encoder or the format.
inline bool muxed(const std::filesystem::path& path, const char* format, const std::vector<Track>& tracks,
                  const std::int32_t* matrix = nullptr) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, format, path.c_str()) < 0) return false;
    struct Enc {
        AVCodecContext* ctx = nullptr;
        AVStream* st = nullptr;
    };
    std::vector<Enc> encs;
    // From here on a failure only clears `ok`, so that control reaches the shared cleanup at the
    // end.
    bool ok = true;
    for (const Track& t : tracks) {
        const AVCodec* codec = avcodec_find_encoder_by_name(t.codec);
        if (!codec) {
            ok = false;
            break;
        }
        Enc e;
        e.ctx = avcodec_alloc_context3(codec);
        if (t.type == AVMEDIA_TYPE_AUDIO) {
            e.ctx->sample_rate = std::strcmp(t.codec, "libopus") == 0 ? 48000 : 16000;
            e.ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            av_channel_layout_copy(&e.ctx->ch_layout, &mono);
            // Times count in samples for sound and, below, in tenths of a second for pictures, so
            // the loop can use sample and picture numbers as they are.
            e.ctx->time_base = {1, e.ctx->sample_rate};
            e.ctx->bit_rate = 32000;
        } else {
            e.ctx->width = 16;
            e.ctx->height = 16;
            e.ctx->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
            e.ctx->time_base = {1, 10};
            e.ctx->framerate = {10, 1};
            e.ctx->gop_size = 2;
        }
        // Lets FFmpeg open encoders that it marks as experimental.
        e.ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
        // Some containers keep the codec's setup data in their own header. The encoder has to know
        // this before it is opened.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) e.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(e.ctx, codec, nullptr) < 0) {
            // This context isn't in `encs` yet, so the cleanup at the end wouldn't free it.
            avcodec_free_context(&e.ctx);
            ok = false;
            break;
        }
        e.st = avformat_new_stream(out, nullptr);
        // Copied after opening, when the encoder has settled its frame size and setup data.
        avcodec_parameters_from_context(e.st->codecpar, e.ctx);
        e.st->time_base = e.ctx->time_base;
        if (matrix && t.type == AVMEDIA_TYPE_VIDEO) {
            // 36 bytes are the nine 32-bit entries of the matrix.
            auto* side = av_stream_new_side_data(e.st, AV_PKT_DATA_DISPLAYMATRIX, 36);
            std::memcpy(side, matrix, 36);
        }
        encs.push_back(e);
    }
    // Formats with AVFMT_NOFILE do their own input and output and must not be given a file here;
    // the closing below tests the same flag.
    if (ok && !(out->oformat->flags & AVFMT_NOFILE)) ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    if (ok) ok = avformat_write_header(out, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    // Takes packets until the encoder wants more input or has ended; both come back as negative.
    // The muxer may have changed the stream's time base while writing the header, hence the
    // rescaling: picture 1 at 1/10 s becomes 9000 in a stream counting 1/90000 s. Writing leaves
    // `pkt` blank for the next turn.
    auto drain = [&](Enc& e) {
        while (avcodec_receive_packet(e.ctx, pkt) >= 0) {
            av_packet_rescale_ts(pkt, e.ctx->time_base, e.st->time_base);
            pkt->stream_index = e.st->index;
            av_interleaved_write_frame(out, pkt);
        }
    };
    // Tracks are encoded one after the other; the interleaving write puts their packets in order.
    for (std::size_t k = 0; ok && k < encs.size(); ++k) {
        Enc& e = encs[k];
        AVFrame* f = av_frame_alloc();
        std::int64_t pts = 0;
        for (int n = 0; n < 3; ++n) {
            if (e.ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
                // A frame size of 0 means the encoder takes any number of samples, as PCM does;
                // the others need exactly their own size.
                f->nb_samples = e.ctx->frame_size > 0 ? e.ctx->frame_size : 256;
                f->format = e.ctx->sample_fmt;
                av_channel_layout_copy(&f->ch_layout, &e.ctx->ch_layout);
                f->sample_rate = e.ctx->sample_rate;
            } else {
                f->width = 16;
                f->height = 16;
                f->format = e.ctx->pix_fmt;
            }
            if (av_frame_get_buffer(f, 0) < 0) break;
            if (e.ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
                int bps = av_get_bytes_per_sample(e.ctx->sample_fmt);
                for (int i = 0; i < f->nb_samples; ++i) {
                    // `pts + i` carries the phase of the 440 Hz tone on from frame to frame. Sound
                    // is mono, so planar and packed layouts are alike and the first plane holds
                    // every sample.
                    double v = 0.5 * std::sin(2 * M_PI * 440 * double(pts + i) / e.ctx->sample_rate);
                    std::uint8_t* at = f->data[0] + std::size_t(i) * bps;
                    if (e.ctx->sample_fmt == AV_SAMPLE_FMT_FLTP || e.ctx->sample_fmt == AV_SAMPLE_FMT_FLT) {
                        float x = float(v);
                        std::memcpy(at, &x, 4);
                    } else if (bps == 2) {
                        auto x = static_cast<std::int16_t>(v * 32767);
                        std::memcpy(at, &x, 2);
                    } else if (bps == 4) {
                        auto x = static_cast<std::int32_t>(v * 2147483647.0);
                        std::memcpy(at, &x, 4);
                    } else {
                        *at = static_cast<std::uint8_t>(128 + v * 127);
                    }
                }
                f->pts = pts;
                pts += f->nb_samples;
            } else {
                // The value rises by 16 a row and 40 a picture and wraps at 256, which makes the
                // pattern move.
                for (int p = 0; p < 4 && f->data[p]; ++p)
                    for (int y = 0; y < 16; ++y)
                        std::memset(f->data[p] + std::size_t(y) * f->linesize[p], (y * 16 + n * 40 + p * 60) & 0xFF,
                                    std::size_t(f->linesize[p]));
                f->pts = n;
            }
            avcodec_send_frame(e.ctx, f);
            drain(e);
            // Drops the buffer and resets the fields, which is why each turn sets them again.
            av_frame_unref(f);
        }
        // A null frame tells the encoder that input has ended; without it, packets it still holds
        // back would be lost.
        avcodec_send_frame(e.ctx, nullptr);
        drain(e);
        av_frame_free(&f);
    }
    // Allowed only once the header has been written, which `ok` stands for here.
    if (ok) av_write_trailer(out);
    av_packet_free(&pkt);
    for (Enc& e : encs) avcodec_free_context(&e.ctx);
    if (out->pb && !(out->oformat->flags & AVFMT_NOFILE)) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

inline void writeMediaSeeds(const std::filesystem::path& dir, const std::string& prefix) {
    namespace fs = std::filesystem;
    // Holds for the whole process, and isn't set back afterwards.
    av_log_set_level(AV_LOG_QUIET);
    fs::create_directories(dir);
    int n = 0;
    // The number rises only when a seed is written, so the names have no gaps.
    auto put = [&](const std::string& bytes) {
        std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary) << prefix << bytes;
    };
    // Made by the libraries into a scratch file, then kept with the prefix.
    auto made = [&](const char* format, const std::vector<Track>& tracks, const char* ext,
                    const std::int32_t* matrix = nullptr) {
        fs::path scratch = dir / (std::string("made.") + ext);
        // The format is passed by name; the extension only names the scratch file.
        if (muxed(scratch, format, tracks, matrix)) {
            std::ifstream in(scratch, std::ios::binary);
            put({std::istreambuf_iterator<char>(in), {}});
        }
        // Also runs after a failure, which can leave a partial file; removing one that doesn't
        // exist is no error.
        fs::remove(scratch);
    };
    const AVMediaType a = AVMEDIA_TYPE_AUDIO, v = AVMEDIA_TYPE_VIDEO;
    made("wav", {{"pcm_s16le", a}}, "wav");
    made("adts", {{"aac", a}}, "aac");
    made("ipod", {{"aac", a}}, "m4a");
    made("flac", {{"flac", a}}, "flac");
    made("mp3", {{"libmp3lame", a}}, "mp3");
    made("ogg", {{"libopus", a}}, "opus");
    made("ogg", {{"libvorbis", a}}, "ogg");
    made("mov", {{"pcm_alaw", a}}, "mov");
    made("matroska", {{"mjpeg", v}, {"pcm_f32le", a}}, "mkv");
    made("avi", {{"mjpeg", v}}, "avi");
    made("mpegts", {{"mpeg2video", v}, {"mp2", a}}, "ts");
    made("gif", {{"gif", v}}, "gif");
    made("image2pipe", {{"png", v}}, "png");
    // Swaps x and y. The 1 << 16 entries are 1.0 in 16.16 fixed point, the last is 1.0 in 2.30.
    std::int32_t transposed[9] = {0, 1 << 16, 0, 1 << 16, 0, 0, 0, 0, 1 << 30};
    made("mp4", {{"mpeg4", v}, {"aac", a}}, "mp4", transposed);

    // Sound at 1 Hz, in one packet of 20000 samples and in the usual ones.
    put(wavFile(1, 1, 1, 8, 2000, std::string(2000, '\xff')));
    // 400 bytes in blocks of 4 are 100 stereo samples, about 33 s at 3 Hz.
    put(wavFile(1, 2, 3, 16, 4, std::string(400, '\x7f')));
    // Float sound holding NaN, infinity and the largest float.
    std::string odd;
    // The last pattern is a plain 0.5, so ordinary sound follows the extreme values; 40 of each
    // make 200 samples.
    for (std::uint32_t bits : {0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x7F7FFFFFu, 0x3F000000u})
        for (int i = 0; i < 40; ++i) odd += le(bits, 4);
    put(wavFile(3, 1, 8000, 32, 4, odd));
    // Pictures claiming 14000 × 14000 pixels.
    put("GIF89a" + le(14000, 2) + le(14000, 2) + std::string("\x80\x00\x00\xff\xff\xff\x00\x00\x00,", 10) + le(0, 4) +
        le(14000, 2) + le(14000, 2) + std::string("\x00\x02\x02\x44\x01\x00;", 7));
    put("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14000\" height=\"14000\">"
        "<rect width=\"10\" height=\"10\"/></svg>\n");
    // Files that only refer to others.
    put("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg0.ts\n#EXT-X-ENDLIST\n");
    // Neither file named in these two lists is written here, since seeds are called seed-0, seed-1
    // and so on.
    put("ffconcat version 1.0\nfile 'a.mp4'\n");
}

}  // namespace fw::fuzz
