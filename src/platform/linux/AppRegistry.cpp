/*
 * Lets applications find and reach each other through one shared folder, with no process in the
 * middle. A Registration there is a key file such as 4711.app that its process keeps locked,
 * beside a listening socket. running() tells live from dead by that lock, not by the file being
 * there, and request() sends one JSON line over the socket and reads one back. Activations are
 * lines appended to a common log, from which lastActivated() takes the newest and LogReader those
 * added since its last look. Bundle descriptions and desktop entries are key files too, written
 * with the same helpers.
 */
#include "platform/linux/AppRegistry.h"
#include "bridge/JsonText.h"
#include "platform/linux/NewFile.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace fw::platform::apps {

namespace {

constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
// The longest line parseActivation accepts has 266 bytes: ten digits, a space and an identifier of
// 255. This limit must stay above that, or LogReader would skip valid lines that are still being
// written.
constexpr std::size_t kMaxLineBytes = 300;
// Counts each name the folder lists, sockets included, so a crowded folder can't hold up sweep()
// or running() for long; names past it are not looked at.
constexpr std::size_t kMaxEntries = 4096;
constexpr off_t kLogRestartBytes = 256 * 1024;
// Holds at least fifteen of the longest lines (267 bytes with the line end), so lastActivated can
// step back over unreadable ones without reading the whole log.
constexpr std::size_t kTailBytes = 4096;
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Owns one descriptor and closes it on the early returns and exceptions below. Not copyable, since
// a second owner would close a number that may by then belong to another file; release() hands it
// on and leaves -1.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() { return std::exchange(fd, -1); }
};

struct KeyFile {
    GKeyFile* k = g_key_file_new();
    ~KeyFile() { g_key_file_unref(k); }
    // Nothing when the group or key is missing. The string glib allocates is copied and freed
    // here, so callers have nothing to release.
    std::optional<std::string> text(const char* group, const char* key) const {
        gchar* v = g_key_file_get_string(k, group, key, nullptr);
        if (!v) return std::nullopt;
        std::string s(v);
        g_free(v);
        return s;
    }
};

// At most `limit` bytes read from `fd` (which must be a regular file).
std::optional<std::string> readOpen(int fd, std::size_t limit) {
    struct stat st;
    // Judged through the descriptor, so the check holds for the file actually opened, whatever its
    // name leads to by now, and comes before memory is set aside for it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        // pread takes its own offset, so the descriptor's position doesn't matter. A file that
        // shrinks or fails midway gives the bytes read so far; bytes added after fstat are left
        // out.
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// Opening never waits (a FIFO in place of a file answers at once).
int openForReading(const Path& file) { return ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }

std::optional<std::string> readSmall(const Path& file) {
    Fd fd(openForReading(file));
    if (fd.fd < 0) return std::nullopt;
    return readOpen(fd.fd, kMaxKeyFileBytes);
}

// Throws when a step fails. The name is taken last, so a write that fails leaves whatever `file`
// held before.
void writeFile(const Path& file, const std::string& text) {
    NewFile out(file.parent_path(), 0644);
    if (!out.made() || !out.write(text) || !out.name(file, NewFile::Naming::replacing))
        throw std::runtime_error(couldntSave(file, errno));
}

std::string keyFileText(GKeyFile* k) {
    gsize n = 0;
    gchar* data = g_key_file_to_data(k, &n, nullptr);
    std::string s(data, n);
    g_free(data);
    return s;
}

// Uses lstat for the name, so a symbolic link put in the file's place counts as another file.
// False as well when the name is gone.
bool sameFile(int fd, const Path& file) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::lstat(file.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The pid of a registration file's name "<pid>.app".
std::optional<int> registeredPid(std::string_view name) {
    // Five to fourteen characters leave one to ten digits before ".app", so the sum below can't
    // overflow a long long. "4711.app" gives 4711; "4711.sock" is turned away here.
    if (name.size() < 5 || name.size() > 14 || name.substr(name.size() - 4) != ".app") return std::nullopt;
    long long pid = 0;
    for (char c : name.substr(0, name.size() - 4)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0 || pid > 0x7fffffff) return std::nullopt;
    return static_cast<int>(pid);
}

// Open registration files of dead processes are removed (checked again
// through the open file, so a new registration of the same name stays).
void sweep(const Path& folder) {
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return;
    std::size_t seen = 0;
    while (const char* name = g_dir_read_name(dir)) {
        if (++seen > kMaxEntries) break;
        auto pid = registeredPid(name);
        if (!pid) continue;
        Path file = folder / name;
        Fd fd(openForReading(file));
        // A running process keeps the exclusive lock on its own file, so failing to get it means
        // the file must stay. A lock gained here is held until `fd` closes, after both unlinks.
        if (fd.fd < 0 || ::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) continue;
        if (sameFile(fd.fd, file)) {
            ::unlink(file.c_str());
            ::unlink(socketPath(folder, *pid).c_str());
        }
    }
    g_dir_close(dir);
}

bool fillAddress(const Path& socket, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& s = socket.native();
    // sun_path has 108 bytes on Linux, so a path may have 107 and its closing NUL. A longer one is
    // refused, since cutting it would name another socket.
    if (s.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, s.c_str(), s.size() + 1);
    return true;
}

}  // namespace

Path defaultFolder() {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv(kFolderVariable); dir && *dir) return Path(dir);
    return Path(g_get_user_runtime_dir()) / "framewick" / "apps";
}

// Also true when the folder exists already, and its mode then stays as it is; 0700 applies only to
// folders made here.
bool ensureFolder(const Path& folder) { return g_mkdir_with_parents(folder.c_str(), 0700) == 0; }

// No space, slash or line end passes, so an identifier fits the log's "pid identifier" lines,
// where the first space ends the pid and the line end closes the entry.
bool isIdentifier(std::string_view text) {
    if (text.empty() || text.size() > 255) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

// Nothing when Info.ini is missing, too large, not a key file or without a valid identifier. A
// missing or unparsable Executable fails the call only with `needCommand`; otherwise the command
// is just empty.
std::optional<BundleInfo> readBundle(const Path& bundle, bool needCommand) {
    auto text = readSmall(bundle / "Contents" / "Info.ini");
    if (!text) return std::nullopt;
    KeyFile kf;
    if (!g_key_file_load_from_data(kf.k, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
    BundleInfo info;
    auto id = kf.text("Bundle", "Identifier");
    if (!id || !isIdentifier(*id)) return std::nullopt;
    info.identifier = *id;
    if (auto exe = kf.text("Bundle", "Executable")) {
        gchar** argv = nullptr;
        if (g_shell_parse_argv(exe->c_str(), nullptr, &argv, nullptr)) {
            for (gchar** a = argv; *a; ++a) info.command.emplace_back(*a);
            g_strfreev(argv);
        }
        // Executable is split by shell rules and a relative program is looked up in Contents:
        // "bin/editor --new" in /opt/Editor.app becomes /opt/Editor.app/Contents/bin/editor and
        // --new.
        if (!info.command.empty() && !Path(info.command.front()).is_absolute())
            info.command.front() = (bundle / "Contents" / info.command.front()).string();
    }
    if (needCommand && info.command.empty()) return std::nullopt;
    return info;
}

// readBundle splits `executable` by shell rules, so a path with a space must arrive here already
// quoted. It also refuses an identifier that isIdentifier rejects, which is not checked here.
void writeBundle(const Path& bundle, const std::string& identifier, const std::string& executable) {
    std::filesystem::create_directories(bundle / "Contents");
    KeyFile kf;
    g_key_file_set_string(kf.k, "Bundle", "Identifier", identifier.c_str());
    g_key_file_set_string(kf.k, "Bundle", "Executable", executable.c_str());
    writeFile(bundle / "Contents" / "Info.ini", keyFileText(kf.k));
}

void writeDesktopEntry(const Path& applicationsDir, const std::string& identifier, const std::string& name,
                       const Path& bundle, const std::string& exec) {
    std::filesystem::create_directories(applicationsDir);
    KeyFile kf;
    const char* g = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(kf.k, g, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(kf.k, g, G_KEY_FILE_DESKTOP_KEY_NAME, name.c_str());
    g_key_file_set_string(kf.k, g, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
    // Keeps the entry out of application menus while the desktop can still use it to open things.
    g_key_file_set_boolean(kf.k, g, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
    g_key_file_set_string(kf.k, g, kBundleKey, bundle.c_str());
    writeFile(applicationsDir / (identifier + ".desktop"), keyFileText(kf.k));
}

Path socketPath(const Path& folder, int pid) { return folder / (std::to_string(pid) + ".sock"); }

// Only files whose lock is held by someone are listed; a missing folder gives an empty list. Files
// of dead processes are skipped, not removed: sweep() does that when an application registers.
std::vector<Entry> running(const Path& folder) {
    std::vector<Entry> out;
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return out;
    std::size_t seen = 0;
    while (const char* name = g_dir_read_name(dir)) {
        if (++seen > kMaxEntries) break;
        auto pid = registeredPid(name);
        if (!pid) continue;
        Fd fd(openForReading(folder / name));
        if (fd.fd < 0) continue;
        // A lock we can take belongs to nobody: the process is gone.
        if (::flock(fd.fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) continue;
        // Read through the descriptor whose lock was just tested, so the contents belong to the
        // file found to be in use.
        auto text = readOpen(fd.fd, kMaxKeyFileBytes);
        KeyFile kf;
        if (!text || !g_key_file_load_from_data(kf.k, text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
            continue;
        Entry e;
        e.pid = *pid;
        auto id = kf.text("Application", "Identifier");
        if (!id || !isIdentifier(*id)) continue;
        e.identifier = *id;
        // A relative path would depend on the reader's working directory, so it is dropped and the
        // entry kept without a bundle.
        if (auto b = kf.text("Application", "Bundle"); b && Path(*b).is_absolute()) e.bundle = Path(*b);
        // Reads a point as the decimal sign in each locale, matching the g_ascii_dtostr that
        // Registration writes with.
        if (auto l = kf.text("Application", "Launched")) e.launched = g_ascii_strtod(l->c_str(), nullptr);
        out.push_back(std::move(e));
    }
    g_dir_close(dir);
    // Oldest first; equal launch times fall back to the pid, so the order doesn't depend on how
    // the folder lists its names.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return a.launched != b.launched ? a.launched < b.launched : a.pid < b.pid;
    });
    return out;
}

// "4711 org.example.editor" gives pid 4711 and the identifier. The space must come after one to
// ten characters, which keeps the sum within a long long, and a second space fails isIdentifier.
std::optional<Activation> parseActivation(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 10) return std::nullopt;
    long long pid = 0;
    for (char c : line.substr(0, space)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    auto id = line.substr(space + 1);
    if (pid <= 0 || pid > 0x7fffffff || !isIdentifier(id)) return std::nullopt;
    return Activation{static_cast<int>(pid), std::string(id)};
}

std::optional<int> lastActivated(const Path& folder) {
    Fd fd(openForReading(folder / kActivationLog));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Only the end of the log is read: of 10,000 bytes, the 4096 from offset 5904.
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(st.st_size, kTailBytes));
    std::string tail(want, '\0');
    ssize_t n = ::pread(fd.fd, tail.data(), want, st.st_size - static_cast<off_t>(want));
    if (n <= 0) return std::nullopt;
    tail.resize(static_cast<std::size_t>(n));
    // The last whole line that reads as an activation.
    auto end = tail.rfind('\n');
    // Walks back line by line. Text after the last line end may still be in the middle of being
    // written and is ignored; `end > 0` keeps `end - 1` from wrapping around.
    while (end != std::string::npos && end > 0) {
        auto start = tail.rfind('\n', end - 1);
        std::size_t from = start == std::string::npos ? 0 : start + 1;
        if (auto a = parseActivation(std::string_view(tail).substr(from, end - from))) return a->pid;
        if (start == std::string::npos) break;
        end = start;
    }
    return std::nullopt;
}

// False when the line could not be recorded. The identifier is checked first because a space or
// line end in it would spoil the log for its readers.
bool appendActivation(const Path& folder, int pid, const std::string& identifier) {
    if (!isIdentifier(identifier) || !ensureFolder(folder)) return false;
    std::string line = std::to_string(pid) + " " + identifier + "\n";
    Path log = folder / kActivationLog;
    // O_APPEND puts each write at the current end, so processes sharing the log don't overwrite
    // each other. O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO without a reader
    // from blocking the open.
    Fd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size > kLogRestartBytes) {
        // Start afresh: readers notice the new file and read it from its start.
        try {
            writeFile(log, line);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    return writeAll(fd.fd, line);
}

// Starts at the end of an existing log, so activations from before the reader was made are not
// reported.
LogReader::LogReader(Path folder) : file_(std::move(folder) / kActivationLog) {
    struct stat st;
    if (::stat(file_.c_str(), &st) == 0) {
        inode_ = st.st_ino;
        offset_ = static_cast<unsigned long long>(st.st_size);
    }
}

std::vector<Activation> LogReader::added() {
    std::vector<Activation> out;
    Fd fd(openForReading(file_));
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Gone: a new log is read from its start.
        inode_ = 0;
        offset_ = 0;
        return out;
    }
    // Another inode means the log was replaced, as appendActivation does when it grows too long; a
    // smaller size means it was cut. The old offset is meaningless in both cases.
    if (st.st_ino != inode_ || static_cast<unsigned long long>(st.st_size) < offset_) {
        inode_ = st.st_ino;
        offset_ = 0;
    }
    std::string pending;
    char buf[16 * 1024];
    for (;;) {
        // `offset_` stands at the first byte not yet consumed and `pending` holds what was read
        // beyond it, so the next read starts after both.
        ssize_t n = ::pread(fd.fd, buf, sizeof buf, static_cast<off_t>(offset_ + pending.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
            if (auto a = parseActivation(std::string_view(pending).substr(start, nl - start))) out.push_back(*a);
            start = nl + 1;
        }
        // Moves past whole lines only. With "12 a\n34 b" read, it advances by 5 and "34 b" stays
        // pending; if its end hasn't come by the time this call returns, the next call reads it
        // again from there.
        offset_ += start;
        pending.erase(0, start);
        // A run without a line end longer than any line: skip it.
        if (pending.size() > kMaxLineBytes) {
            offset_ += pending.size();
            pending.clear();
        }
    }
    return out;
}

// The destructor doesn't run when a constructor throws, so the failures after the registration is
// written remove the files themselves. The order matters: the socket listens before the
// registration gets its name, so whoever finds the entry can already connect.
Registration::Registration(Path folder, std::string identifier, std::optional<Path> bundle)
    : folder_(std::move(folder)), identifier_(std::move(identifier)) {
    if (!isIdentifier(identifier_))
        throw std::runtime_error("\u201c" + identifier_ + "\u201d isn't a bundle identifier.");
    if (!ensureFolder(folder_))
        throw std::runtime_error("The folder \u201c" + folder_.string() + "\u201d couldn't be created: " +
                                 g_strerror(errno) + ".");
    sweep(folder_);
    const int pid = static_cast<int>(::getpid());
    file_ = folder_ / (std::to_string(pid) + ".app");
    socket_ = socketPath(folder_, pid);

    sockaddr_un address;
    if (!fillAddress(socket_, address))
        throw std::runtime_error("The folder \u201c" + folder_.string() + "\u201d has too long a path for a socket.");
    // bind fails on a path that exists, so a socket file left behind by an earlier process with
    // this pid has to go first.
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(socket_.c_str());
    if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, 16) != 0)
        throw std::runtime_error(std::string("The application couldn't take requests: ") + g_strerror(errno) + ".");

    // Written and locked before it takes its name: a reader never sees a
    // registration that is not locked yet.
    NewFile registration(folder_, 0600);
    if (!registration.made() || ::flock(registration.fd(), LOCK_EX) != 0)
        throw std::runtime_error(std::string("The application couldn't register: ") + g_strerror(errno) + ".");
    KeyFile kf;
    g_key_file_set_string(kf.k, "Application", "Identifier", identifier_.c_str());
    if (bundle) g_key_file_set_string(kf.k, "Application", "Bundle", bundle->c_str());
    gchar launched[G_ASCII_DTOSTR_BUF_SIZE];
    // Seconds since 1970 with a fraction, from glib's microseconds; running() sorts by this.
    g_ascii_dtostr(launched, sizeof launched, static_cast<double>(g_get_real_time()) / 1e6);
    g_key_file_set_string(kf.k, "Application", "Launched", launched);
    if (!registration.write(keyFileText(kf.k)) || !registration.name(file_, NewFile::Naming::replacing)) {
        // Kept before unlink, which may overwrite errno.
        int e = errno;
        ::unlink(socket_.c_str());
        throw std::runtime_error(std::string("The application couldn't register: ") + g_strerror(e) + ".");
    }
    // The lock lasts while a descriptor of the file stays open: this one.
    lock_ = ::fcntl(registration.fd(), F_DUPFD_CLOEXEC, 0);
    if (lock_ < 0) {
        int e = errno;
        ::unlink(file_.c_str());
        ::unlink(socket_.c_str());
        throw std::runtime_error(std::string("The application couldn't register: ") + g_strerror(e) + ".");
    }
    // Given up by its guard only now that nothing more can fail; until here an exception closes
    // it.
    listener_ = listener.release();
}

// The registration goes only if its name still leads to our file, not to one that replaced it. The
// lock is released last, so the name is gone before the file looks like a dead process's.
Registration::~Registration() {
    if (sameFile(lock_, file_)) ::unlink(file_.c_str());
    ::unlink(socket_.c_str());
    ::close(listener_);
    ::close(lock_);
}

// False once the registration file was deleted or replaced, even though the lock on the old file
// is still held.
bool Registration::intact() const { return sameFile(lock_, file_); }

// A failure to log is ignored.
void Registration::activate() const { appendActivation(folder_, static_cast<int>(::getpid()), identifier_); }

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error instead of a SIGPIPE that would
        // end the process. The log is a file, not a socket, so send answers ENOTSOCK and write
        // takes over.
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The line without its end; anything received after it is dropped. Nothing when the peer closes or
// the socket's timeout passes before a line end comes.
std::optional<std::string> readLine(int fd, std::size_t limit) {
    std::string line;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buf, static_cast<std::size_t>(n));
        if (auto nl = line.find('\n'); nl != std::string::npos) {
            line.resize(nl);
            return line;
        }
        // Tested only while no line end has come, so a line may exceed `limit` by less than one
        // buffer.
        if (line.size() > limit) return std::nullopt;
    }
}

// Nothing means the application accepted the request. Otherwise the answer is its own error
// sentence, or `unreachable` when no usable reply came back.
std::optional<std::string> request(const Path& folder, int pid, const std::string& jsonLine,
                                   std::chrono::milliseconds timeout, const std::string& unreachable) {
    sockaddr_un address;
    if (!fillAddress(socketPath(folder, pid), address)) return unreachable;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return unreachable;
    // 1500 ms becomes 1 s and 500,000 µs. The limit applies to each wait for sending or receiving,
    // not to the whole exchange, and a timeout of zero means waiting without limit.
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return unreachable;
    if (!writeAll(fd.fd, jsonLine + "\n")) return unreachable;
    auto line = readLine(fd.fd, kMaxReplyBytes);
    if (!line) return unreachable;
    nlohmann::json reply;
    try {
        reply = parseJson(*line);
    } catch (const JsonError&) {
        return unreachable;
    }
    if (!reply.is_object()) return unreachable;
    // Only a true boolean counts as success: {"ok": 1} doesn't. A refusal without a non-empty
    // "error" text ends as `unreachable`.
    if (auto ok = reply.find("ok"); ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return std::nullopt;
    if (auto e = reply.find("error"); e != reply.end() && e->is_string() && !e->get_ref<const std::string&>().empty())
        return e->get<std::string>();
    return unreachable;
}

}  // namespace fw::platform::apps
