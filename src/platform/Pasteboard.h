#pragma once
// What a drag over the panel carries, as the panel's drop target reads it.
// The contents usually come from another program, so every read answers
// later: `done` runs once, on the main thread, never before the read
// returns.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::platform {

class Pasteboard {
public:
    using Text = std::optional<std::string>;
    virtual ~Pasteboard() = default;

    // The types on offer, in the order the source lists them.
    virtual std::vector<std::string> types() const = 0;
    // The text kept for `type` apart from its bytes, on platforms that keep
    // one (nothing elsewhere, and when longer than `limit` bytes).
    virtual void readString(const std::string& type, std::uint64_t limit, std::function<void(Text)> done) = 0;
    // The bytes offered for `type`; nothing when they can't be read or are
    // longer than `limit`.
    virtual void readData(const std::string& type, std::uint64_t limit, std::function<void(Text)> done) = 0;
    // The paths of the file locations on the pasteboard, in order; locations
    // that are not files are left out; empty when none can be read.
    virtual void readFiles(std::function<void(std::vector<std::string>)> done) = 0;
};

// The type under which lists of file locations travel.
inline constexpr std::string_view kFileListType = "text/uri-list";

}  // namespace fw::platform
