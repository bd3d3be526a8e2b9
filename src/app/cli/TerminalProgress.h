#pragma once
// The status line of a download or an upload on a terminal's standard error.
#include <chrono>
#include <cstdio>
#include <optional>

#include "platform/ProgressView.h"

namespace fw::app {

class TerminalProgress final : public platform::ProgressView {
public:
    explicit TerminalProgress(std::FILE* out) : out_(out) {}
    // A view for standard error when it is a terminal; nothing otherwise.
    static std::optional<TerminalProgress> forStandardError();

    void show(std::string_view what, std::uint64_t done, std::optional<std::uint64_t> total, bool ended) override;

private:
    std::FILE* out_;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

}  // namespace fw::app
