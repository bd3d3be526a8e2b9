#pragma once
// What a person sees of a long transfer outside the page: the command
// line's status line while a download or an upload runs.
#include <cstdint>
#include <optional>
#include <string_view>

namespace fw::platform {

class ProgressView {
public:
    virtual ~ProgressView() = default;
    // `what` ("Downloading", "Uploading") has moved `done` bytes of `total`
    // (when known); `ended` once it has stopped. Main thread, at most ten
    // times a second.
    virtual void show(std::string_view what, std::uint64_t done, std::optional<std::uint64_t> total,
                      bool ended) = 0;
};

}  // namespace fw::platform
