#pragma once
// Files and folders: where the user's folders are, directory creation,
// atomic writes. Failures throw SystemError carrying the system's sentence.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SystemError.h"

namespace fw::platform {

class Files {
public:
    using Path = std::filesystem::path;
    virtual ~Files() = default;

    // The user's home directory.
    virtual Path home() const = 0;
    // The per-user application data directory ("Application Support"); created if missing.
    virtual Path appSupport() = 0;
    // Creates `dir` with every missing parent; an existing directory is success.
    virtual void createDirectories(const Path& dir, bool privateMode = false) = 0;
    // Replaces `file` with `bytes` through a temporary file and a rename, so a
    // reader sees either the old or the new content, never a mix.
    virtual void writeAtomic(const Path& file, std::string_view bytes, bool privateMode = false) = 0;
    // The whole file; throws SystemError when it cannot be read.
    virtual std::string read(const Path& file) = 0;
    // Size in bytes, or nothing when the item's attributes cannot be read.
    virtual std::optional<std::uint64_t> size(const Path& item) const noexcept = 0;
    virtual bool exists(const Path& item) const noexcept = 0;
    // Removes a file; false when there was nothing to remove or it failed.
    virtual bool remove(const Path& file) noexcept = 0;
};

}  // namespace fw::platform
