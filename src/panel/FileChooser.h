#pragma once
// The open dialog on GTK: GtkFileChooserNative, which is the desktop
// portal's dialog where a portal runs and GTK's own elsewhere.
#include "platform/FilePicker.h"

namespace fw::panel {

class FileChooser final : public platform::FilePicker {
public:
    void pickFile(const std::vector<std::string>& extensions, platform::WebView* over,
                  std::function<void(std::optional<std::filesystem::path>)> done) override;
    // The one the panel's calls use.
    static FileChooser& shared();
};

}  // namespace fw::panel
