#include "platform/linux/NewFile.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/Text.h"

namespace fw::platform {

namespace {

// Linking an unnamed file goes through its /proc/self/fd entry, which needs
// no privilege; without /proc only the passing way is left.
bool canLinkUnnamed() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// A passing name in `folder`: hidden, and one nothing is likely to hold.
std::filesystem::path passingName(const std::filesystem::path& folder) { return folder / unlikelyName(".framewick-"); }

constexpr int kTries = 100;

// What opening an unnamed file answers where the file system (or the
// kernel) makes none.
bool refusesUnnamed(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOSYS; }

}  // namespace

NewFile::NewFile(const std::filesystem::path& folder, mode_t mode, Way way) {
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    if (way == Way::unnamed && canLinkUnnamed()) {
        fd_ = ::open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0 || !refusesUnnamed(errno)) return;
    }
    for (int i = 0; i < kTries && fd_ < 0; ++i) {
        auto candidate = passingName(where);
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
        if (fd_ < 0 && errno != EEXIST) return;
        if (fd_ >= 0) passing_ = std::move(candidate);
    }
    if (fd_ < 0) return;
    // The mode it was made with is the one it takes with its name; until
    // then only the owner may read what it holds so far.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || ::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) {
        int e = errno;
        ::unlink(passing_.c_str());
        ::close(std::exchange(fd_, -1));
        passing_.clear();
        errno = e;
        return;
    }
    mode_ = st.st_mode & 07777;
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!named_ && !passing_.empty()) ::unlink(passing_.c_str());
}

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      passing_(std::exchange(other.passing_, {})),
      mode_(other.mode_),
      named_(other.named_) {}

bool NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool NewFile::sync() {
    while (::fsync(fd_) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool NewFile::name(const std::filesystem::path& to, Naming naming) {
    if (fd_ < 0 || named_) {
        errno = EBADF;
        return false;
    }
    if (!passing_.empty()) {
        if (mode_ != (S_IRUSR | S_IWUSR) && ::fchmod(fd_, mode_) != 0) return false;
        bool ok = naming == Naming::replacing ? ::rename(passing_.c_str(), to.c_str()) == 0 : renameNew(passing_, to);
        if (ok) named_ = true;
        return ok;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (naming == Naming::neverReplacing) {
        if (::linkat(AT_FDCWD, self, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
        named_ = true;
        return true;
    }
    // No call links over a name: a passing name first, then a rename over
    // the target, so the target is the old file or the new one, whole.
    for (int i = 0; i < kTries; ++i) {
        auto passing = passingName(to.parent_path());
        if (::linkat(AT_FDCWD, self, AT_FDCWD, passing.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(passing.c_str(), to.c_str()) == 0) {
            named_ = true;
            return true;
        }
        int e = errno;
        ::unlink(passing.c_str());
        errno = e;
        return false;
    }
    errno = EEXIST;
    return false;
}

bool renameNew(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // File systems without no-replace renames: a hard link fails on a taken
    // name just as well, and then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::string unlikelyName(std::string_view prefix, std::string_view suffix) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(prefix);
    // GLib's generator is seeded from the system's random source.
    for (int i = 0; i < 10; ++i) name += kLetters[g_random_int_range(0, static_cast<gint32>(sizeof kLetters - 1))];
    return name.append(suffix);
}

std::string couldntSave(const std::filesystem::path& file, int error, bool withFolder) {
    std::string sentence = "Couldn't save " + curlyQuoted(file.filename().string());
    if (withFolder) sentence += " in " + curlyQuoted(file.parent_path().string());
    return sentence + ": " + g_strerror(error) + ".";
}

}  // namespace fw::platform
