#pragma once
// A view that can start system drags of files (the panel's web view).
#include <filesystem>

namespace fw::platform {

class DragSource {
public:
    virtual ~DragSource() = default;
    // Starts a system drag of `file` (offered for copying only) from the
    // point (`cssX`, `cssY`) of the page, while the primary button that was
    // pressed in the view is still held; true when a drag started.
    virtual bool dragOut(const std::filesystem::path& file, double cssX, double cssY) = 0;
};

}  // namespace fw::platform
