#pragma once
// "Simulated Final Cut": a small window beside the panel with the controls an
// editor has over the simulated host: play/pause, a scrubber that follows the
// playhead and moves it when dragged, the projects of the open document,
// "Open…" for another FCPXML file, Final Cut's "sequenceChanged" notification,
// Final Cut becoming the active application, and whether the timeline reports
// its active sequence. Every control is a command of sim::HostControl; the
// window only shows the host's state, refreshed whenever its timeline changes.
#include <filesystem>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace fw::platform {
class MainQueue;
}
namespace fw::sim {
class SimHost;
}

namespace fw::panel {

class HostWindow {
public:
    // The window for `host`, not shown yet. Both must outlive it. Main thread.
    HostWindow(sim::SimHost& host, platform::MainQueue& queue);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Shows the window; closing it hides it again.
    void present();

    // Opens `file` as the host's document, read off the main thread; when it
    // can't be used its sentence shows in the window. What "Open…" does with
    // the file the user picked.
    void openFile(const std::filesystem::path& file);
    // The sentence shown, or "".
    std::string error() const;

    // The controls, for the program's tests.
    struct Widgets {
        GtkWidget* window = nullptr;
        GtkWidget* play = nullptr;      // GtkButton: "Play" or "Pause"
        GtkWidget* position = nullptr;  // GtkLabel
        GtkWidget* scrubber = nullptr;  // GtkScale over the project's frames
        GtkWidget* projects = nullptr;  // GtkDropDown
        GtkWidget* open = nullptr;      // GtkButton
        GtkWidget* notify = nullptr;    // GtkButton: sequenceChanged
        GtkWidget* activate = nullptr;  // GtkButton: Final Cut becomes active
        GtkWidget* reported = nullptr;  // GtkCheckButton
        GtkWidget* error = nullptr;     // GtkLabel
    };
    const Widgets& widgets() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace fw::panel
