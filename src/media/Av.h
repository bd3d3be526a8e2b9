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

// The largest single piece of memory FFmpeg may take once a file has been
// opened (512 MiB): a 200-million-pixel frame's 8-bit planes, or 16-bit ones,
// fit; what a hostile header declares beyond that is refused.
inline constexpr std::size_t kMaxFfmpegPiece = std::size_t(512) << 20;

FramePtr newFrame();
PacketPtr newPacket();

// An FFmpeg error met in a file's contents, made into a sentence: "… couldn't
// be read as media: it ends too early." FFmpeg labels many faults in a file
// with system error numbers ("Cannot allocate memory" for a size no memory
// could hold); only `fromSystem` (the error came from reading the file
// itself) keeps the system's own words. Never a bare number.
std::string avSentence(const std::string& what, int code, bool fromSystem = false);

// A media file opened for demuxing through a FileReader, so only a regular
// file is ever read and never past the size it had when opened, and nothing
// else is ever opened: a file that refers to others (a playlist, a manifest,
// or one whose reading asks to open another) is answered with a sentence
// saying so. Throws
// SystemError with a sentence when the file is not media FFmpeg understands.
class Input {
public:
    // `name` is how sentences refer to the file.
    Input(std::unique_ptr<platform::FileReader> reader, std::string name);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // The same file opened again, for reading another part of it on another
    // thread; reads of the two are taken in turn.
    std::unique_ptr<Input> again() const;

    AVFormatContext* get() const { return fmt_; }
    const std::string& name() const { return name_; }
    // Fills in stream facts the header left out (some formats keep the size
    // or the duration only in their packets) from at most kProbeBytes of
    // packets, without decoding any picture or sound; a picture's size comes
    // from its decoder's reading of the header alone, never a decoded frame.
    void probe();
    // The first stream of `type`, or null.
    AVStream* first(AVMediaType type) const;
    // A decoder opened for `st` using `threads` threads (0: as many as FFmpeg
    // likes). Throws SystemError when the stream cannot be decoded.
    CodecPtr decoder(const AVStream* st, int threads) const;
    // The sentence for an FFmpeg error met in this file (see avSentence),
    // thrown as SystemError.
    [[noreturn]] void fail(int code) const;

    static constexpr std::int64_t kProbeBytes = 5'000'000;

private:
    struct Source;
    Input(std::shared_ptr<Source> source, std::string name);
    void open();
    void sizeFromHeader(AVStream* st);
    std::shared_ptr<Source> source_;
    std::string name_;
    std::uint64_t pos_ = 0;
    int ioError_ = 0;        // the last error reading the file, as an FFmpeg code
    bool referred_ = false;  // the file asked for another file
    AVIOContext* io_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    static int readPacket(void* self, std::uint8_t* buf, int size);
    static std::int64_t seek(void* self, std::int64_t offset, int whence);
    static int openOther(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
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
