#pragma once
// A new file that takes its name only when it is complete: every write of a
// whole file goes through one (atomic writes, copies, moves between file
// systems, downloads, registrations).
//
// The file is made in its folder without a name (O_TMPFILE), so a write cut
// short by a failure, a full disk, a signal or a kill leaves nothing behind:
// the kernel frees an unnamed file with its last descriptor. Once complete it
// is linked into place. Where the file system refuses unnamed files it has a
// passing hidden name in the same folder instead, readable by its owner only
// until it is named, and removed when it is dropped unnamed.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace fw::platform {

class NewFile {
public:
    // How the complete file takes its name.
    enum class Naming {
        replacing,       // what is at the name goes, in one step (atomic writes, copies)
        neverReplacing,  // a taken name fails with EEXIST (moves, downloads)
    };
    // How the file lives until it is named.
    enum class Way {
        unnamed,  // without a name where the file system allows, else `passing`
        passing,  // under a passing name (what happens where unnamed files are refused)
    };

    // A new, empty file in `folder` (empty: the current folder), open for
    // writing, that will have `mode` (less the umask) once named. When it can't be made, `made()` is false
    // and errno says why.
    NewFile(const std::filesystem::path& folder, mode_t mode, Way way = Way::unnamed);
    // Closes the file; one that was never named is gone.
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    NewFile& operator=(NewFile&&) = delete;

    bool made() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Whether the file has no name at all until it is named.
    bool unnamed() const { return made() && passing_.empty(); }

    // Writes all of `bytes`; false with errno set (ENOSPC, EFBIG...).
    bool write(std::string_view bytes);
    // Puts the content on disk, so that after a crash the name holds either
    // what it held before or the whole new file; false with errno set.
    bool sync();
    // Gives the complete file the name `to` (in the folder it was made in);
    // false with errno set when it can't, and the file stays unnamed. The
    // file stays open until the object goes.
    bool name(const std::filesystem::path& to, Naming naming);

private:
    int fd_ = -1;
    std::filesystem::path passing_;  // the passing name, when there is one
    mode_t mode_ = 0;                // a passing file's mode once named
    bool named_ = false;
};

// Gives the existing file `from` the name `to`, failing (errno set) when `to`
// is taken; `from` loses its name.
bool renameNew(const std::filesystem::path& from, const std::filesystem::path& to);

// `prefix`, ten random letters and digits, and `suffix`: a file name that
// nothing is likely to hold yet.
std::string unlikelyName(std::string_view prefix, std::string_view suffix = {});

// "Couldn't save “name”: reason." for the file at `file` and the system's
// error `error`, or, with `withFolder`, "Couldn't save “name” in “folder”:
// reason.".
std::string couldntSave(const std::filesystem::path& file, int error, bool withFolder = false);

}  // namespace fw::platform
