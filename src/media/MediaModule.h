#pragma once
// The media calls' module (libframewick-media.so): FFmpeg, libjpeg-turbo and
// libpng are loaded by the first media call, never by commands without one.
// Each method is the call of the same name, with the call table's shape; the
// program's loader (app/Module.h) reaches them through this interface.
#include "bridge/Json.h"
#include "bridge/Task.h"

namespace fw {
class Native;
}

namespace fw::media {

class MediaModule {
public:
    virtual Task<Json> media(Native& n, const Json& args) = 0;
    virtual Task<Json> frame(Native& n, const Json& args) = 0;
    virtual Task<Json> envelope(Native& n, const Json& args) = 0;
    virtual Task<Json> picture(Native& n, const Json& args) = 0;
    virtual Task<Json> saveImage(Native& n, const Json& args) = 0;

protected:
    ~MediaModule() = default;
};

}  // namespace fw::media
