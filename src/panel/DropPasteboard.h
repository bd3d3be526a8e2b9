#pragma once
// A drag's offer (GdkDrop) read as a pasteboard: its mime types, their bytes
// read asynchronously up to a limit, and its file list.
#include <memory>

#include "platform/Pasteboard.h"

typedef struct _GdkDrop GdkDrop;

namespace fw::panel {

class DropPasteboard final : public platform::Pasteboard {
public:
    explicit DropPasteboard(GdkDrop* drop);
    ~DropPasteboard() override;
    DropPasteboard(const DropPasteboard&) = delete;
    DropPasteboard& operator=(const DropPasteboard&) = delete;

    GdkDrop* drop() const { return drop_; }

    std::vector<std::string> types() const override;
    // GDK carries bytes only: there is never a separate string.
    void readString(const std::string& type, std::uint64_t limit, std::function<void(Text)> done) override;
    void readData(const std::string& type, std::uint64_t limit, std::function<void(Text)> done) override;
    void readFiles(std::function<void(std::vector<std::string>)> done) override;

private:
    GdkDrop* drop_;
};

}  // namespace fw::panel
