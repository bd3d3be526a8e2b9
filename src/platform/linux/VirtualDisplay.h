#pragma once
// A desktop session of our own for running the panel where there is none (a
// machine without a desktop, CI, the browser tests): an X server (Xvfb) and,
// when none is set, a session bus. Xvfb picks a free display number itself
// (-displayfd), so several sessions can start at once without racing for one.
// Both servers end with the process that started them, however it ends.
//
// The session is for pictures and tests: nobody looks at it or reads it
// aloud. Its bus starts no services on demand (an accessibility bus or a
// settings service would only slow the start), GTK draws without OpenGL
// (GSK_RENDERER=cairo, unless set) and accessibility stays off.
#include <sys/types.h>

#include <optional>
#include <string>

namespace fw::platform {

class VirtualDisplay {
public:
    // Starts both servers without waiting for them, so the caller can do
    // other work while they come up; ready() waits. Nothing, and `error` set
    // to a sentence, when the X server cannot be started.
    static std::optional<VirtualDisplay> begin(std::string& error);
    // Waits until the servers are up and points DISPLAY (and
    // DBUS_SESSION_BUS_ADDRESS) of this process at them. False, and `error`
    // set to a sentence, when the X server did not come up.
    bool ready(std::string& error);
    // begin() and ready() in one.
    static std::optional<VirtualDisplay> start(std::string& error);

    ~VirtualDisplay();
    VirtualDisplay(VirtualDisplay&& o) noexcept;
    VirtualDisplay& operator=(VirtualDisplay&&) = delete;

    // ":N", as DISPLAY holds it, once ready.
    const std::string& name() const { return name_; }

    // True when neither an X nor a Wayland display is set in the environment.
    static bool missing();
    // True while this process draws on a virtual display it started.
    static bool active();

private:
    VirtualDisplay() = default;
    struct Server {
        pid_t pid = -1;
        int news = -1;  // the read end of the pipe the server writes its one line to
    };
    Server xserver_, bus_;
    int busConfig_ = -1;  // the bus's configuration (in memory), closed once it runs
    std::string name_;
    bool ready_ = false;
};

}  // namespace fw::platform
