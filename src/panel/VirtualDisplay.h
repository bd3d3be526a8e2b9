#pragma once
// A desktop session of our own for running the panel where there is none (a
// machine without a desktop, CI, the browser tests): an X server (Xvfb) and,
// when none is set, a session bus. Xvfb picks a free display number itself
// (-displayfd), so several sessions can start at once without racing for one.
// Both servers end with the process that started them, however it ends.
#include <sys/types.h>

#include <optional>
#include <string>

namespace fw::panel {

class VirtualDisplay {
public:
    // Starts the session and points DISPLAY (and DBUS_SESSION_BUS_ADDRESS) of
    // this process at it. Nothing, and `error` set to a sentence, when the X
    // server cannot start.
    static std::optional<VirtualDisplay> start(std::string& error);
    ~VirtualDisplay();
    VirtualDisplay(VirtualDisplay&& o) noexcept;
    VirtualDisplay& operator=(VirtualDisplay&&) = delete;

    // ":N", as DISPLAY holds it.
    const std::string& name() const { return name_; }

    // True when neither an X nor a Wayland display is set in the environment.
    static bool missing();

private:
    VirtualDisplay() = default;
    pid_t xserver_ = -1;
    pid_t bus_ = -1;
    std::string name_;
};

}  // namespace fw::panel
