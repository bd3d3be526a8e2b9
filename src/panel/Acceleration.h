#pragma once
// Whether the panel's web view draws with the GPU.
//
// Accelerated compositing on a software OpenGL renderer (Mesa's llvmpipe or
// softpipe: Xvfb, a virtual machine, any machine without a GPU) makes every
// animation frame slow, and the page waits for frames; drawing on the CPU is
// much faster there. So the view never accelerates on the program's own
// virtual display, on a software renderer or without OpenGL, and keeps the
// engine's default where a GPU draws. The user default "FramewickAcceleration"
// (environment or defaults file) forces it either way.
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace fw::platform {
class Defaults;
}

namespace fw::panel {

inline constexpr const char* kAccelerationDefault = "FramewickAcceleration";

enum class Acceleration { EngineDefault, Never, Always };

// True for the renderer names of software OpenGL ("llvmpipe (LLVM 15.0.6, 256
// bits)", "softpipe", "Software Rasterizer", ...).
bool softwareRenderer(std::string_view renderer);

// The choice for the user's setting (if any), whether the display is the
// program's own virtual one, and the display's OpenGL renderer (nothing when
// it has no OpenGL). `renderer` is asked only when it decides.
Acceleration chooseAcceleration(std::optional<bool> user, bool ownDisplay,
                                std::optional<std::string> (*renderer)());

// The default display's OpenGL renderer string, or nothing without OpenGL.
// Asked once per process.
std::optional<std::string> displayRenderer();

// Chooses for this process (the user default, the virtual display, the
// display's renderer) and sets the view's policy.
void applyAcceleration(WebKitWebView* view, const platform::Defaults& defaults);

}  // namespace fw::panel
