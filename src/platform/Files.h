#pragma once
// Files and folders: where the user's folders are, directory creation,
// atomic writes. Failures throw SystemError carrying the system's sentence.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SystemError.h"

namespace fw::platform {

// A regular file open for reading at any offset. Its size is taken when it is
// opened and reads never go past it, so a file that grows meanwhile reads as
// it was. Reads may come from any one thread at a time.
class FileReader {
public:
    virtual ~FileReader() = default;
    virtual std::uint64_t size() const = 0;
    // Up to `n` bytes at `offset` into `buf`: the number read (0 at the end),
    // or a negative errno value.
    virtual std::int64_t readAt(std::uint64_t offset, void* buf, std::size_t n) = 0;
};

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
    // Replaces `file` with `bytes`: the new file takes the name only once it
    // is whole, so a reader sees either the old or the new content, never a
    // mix, and a write cut short (a full disk, the file-size limit, a kill)
    // leaves the old file as it was and nothing else. Failures throw
    // SystemError "Couldn't save “name”: reason.".
    virtual void writeAtomic(const Path& file, std::string_view bytes, bool privateMode = false) = 0;
    // What reading a whole file gave.
    struct Contents {
        enum class Status {
            ok,        // `bytes` holds the whole file
            missing,   // nothing there (or nothing the system lets us see)
            notAFile,  // a folder, FIFO, socket or device
            tooLarge,  // more than the limit
            failed,    // `error` holds the system's sentence
        };
        Status status = Status::failed;
        std::string bytes;
        std::string error;
    };
    // The whole content of the regular file at `file` (links followed), never
    // more than `limit` bytes. Opening never blocks, so a FIFO or a device
    // answers at once; the limit holds for the bytes actually read, so a file
    // that grows while it is read is too large, not read on without end.
    // May block on a slow disk: callers on the main thread hand it to a worker.
    virtual Contents readFile(const Path& file, std::uint64_t limit) const = 0;
    // The same file handed to `sink` in pieces of at most `piece` bytes, for
    // files of any size; `bytes` stays empty and `ok` means the end was read.
    // The sink runs on the calling thread, one piece at a time, while the
    // next piece may be read on a worker meanwhile: at most two pieces are
    // held at once.
    virtual Contents readPieces(const Path& file, std::size_t piece,
                                const std::function<void(std::string_view)>& sink) const = 0;
    // The regular file at `file` (links followed) open for reading, or null
    // with `why` saying why not (missing, notAFile or failed). Opening never
    // blocks on a FIFO or a device.
    virtual std::unique_ptr<FileReader> openReader(const Path& file, Contents& why) const = 0;
    virtual bool exists(const Path& item) const noexcept = 0;
    // Moves the file `from` to `to`, never replacing what is already at `to`
    // (a taken name fails). From another file system the file is copied into
    // `to`'s folder, taking the name only once complete, so a failed or
    // interrupted move leaves nothing at `to`, and `from` goes only once `to`
    // is in place. May block (a copy): callers on the main thread hand it to
    // a worker.
    virtual void moveNew(const Path& from, const Path& to) = 0;
    // Removes a file; false when there was nothing to remove or it failed.
    virtual bool remove(const Path& file) noexcept = 0;
    // Creates the folder `dir` inside its existing parent; false when anything
    // (a folder, a file, a link) is already there, so of two callers asking
    // for the same name only one gets it.
    virtual bool createNewDirectory(const Path& dir) = 0;
    // What copying a file gave.
    enum class Copied {
        ok,        // `to` holds the file
        missing,   // nothing at `from` (or nothing the system lets us see)
        notAFile,  // a folder, FIFO, socket or device: nothing was read
    };
    // Copies the regular file at `from` (links followed) to `to`, replacing
    // what is there, without holding it in memory: the file system clones or
    // copies it where it can. At most the size `from` had when it was opened
    // is copied, so a file that grows meanwhile is not followed without end.
    // The copy takes its name only once complete, so `to` never holds part of
    // a file. Failures of reading or writing throw SystemError. May block.
    virtual Copied copyFile(const Path& from, const Path& to) = 0;
};

}  // namespace fw::platform
