#pragma once
// The desktop's open dialog, for choosing one file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw::platform {

class WebView;

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Lets the user choose one file (no folders). With `extensions` (without
    // the dot, compared without regard to case) only files ending in one of
    // them can be chosen; empty: any file. The dialog is modal to the window
    // that shows `over` when there is one, to the application otherwise.
    // `done` runs once, later, on the main thread: the chosen file's
    // absolute path, or nothing when the user cancelled.
    virtual void pickFile(const std::vector<std::string>& extensions, WebView* over,
                          std::function<void(std::optional<std::filesystem::path>)> done) = 0;

    // The process's dialog: the panel installs its own when it loads; none
    // where no dialog can be shown (the command line). Main thread.
    static FilePicker* installed();
    static void install(FilePicker* picker);
};

}  // namespace fw::platform
