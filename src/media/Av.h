#pragma once
// Small owners for the FFmpeg objects the media calls use, and the one place
// where an FFmpeg error code becomes a sentence. Only src/media/ includes
// FFmpeg's headers.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <memory>
#include <string>

#include "platform/Files.h"

namespace fw::media {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

FramePtr newFrame();
PacketPtr newPacket();

// FFmpeg's own text for `code`, made into a sentence: "… couldn't be read:
// Invalid data found when processing input." Never a bare number.
std::string avSentence(const std::string& what, int code);

// A media file opened for demuxing through a FileReader, so only a regular
// file is ever read and never past the size it had when opened. Throws
// SystemError with a sentence when the file is not media FFmpeg understands.
class Input {
public:
    // `name` is how sentences refer to the file. `probeStreams` reads packets
    // to complete what the header leaves out (costs decoding for some formats).
    Input(std::unique_ptr<platform::FileReader> reader, std::string name);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    AVFormatContext* get() const { return fmt_; }
    const std::string& name() const { return name_; }
    // Reads packets to fill in stream facts the header left out (some formats
    // keep the size or the duration only in their packets).
    void probe();
    // The first stream of `type`, or null.
    AVStream* first(AVMediaType type) const;
    // A decoder opened for `st` using `threads` threads (0: as many as FFmpeg
    // likes). Throws SystemError when the stream cannot be decoded.
    CodecPtr decoder(const AVStream* st, int threads) const;

private:
    std::unique_ptr<platform::FileReader> reader_;
    std::string name_;
    std::uint64_t pos_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    static int readPacket(void* self, std::uint8_t* buf, int size);
    static std::int64_t seek(void* self, std::int64_t offset, int whence);
};

// The stream's display matrix (16.16 fixed point, FFmpeg's row order), or the
// identity when it has none.
std::array<std::int32_t, 9> displayMatrix(const AVStream* st);

// The quarter turns and mirror a display matrix asks for, as far as they
// are right angles: `turns` counter-clockwise quarter turns after an optional
// left-right mirror.
struct Orientation {
    int turns = 0;
    bool mirror = false;
    bool swapsSides() const { return turns % 2 != 0; }
};
Orientation orientation(const std::array<std::int32_t, 9>& matrix);

// The size players show: the stored size widened by the pixel aspect,
// transformed by the display matrix, absolute values, halves rounded away
// from zero.
struct Size {
    long width = 0, height = 0;
};
Size displaySize(int width, int height, AVRational sampleAspect, const std::array<std::int32_t, 9>& matrix);

}  // namespace fw::media
