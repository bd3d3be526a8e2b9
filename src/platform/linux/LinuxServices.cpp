#include "platform/linux/LinuxServices.h"
#include "bridge/Workers.h"
#include "platform/linux/AppRegistry.h"
#include "platform/linux/NewFile.h"
#include "platform/Text.h"

#include <gio/gio.h>
#include <glib.h>
#include <gio/gdesktopappinfo.h>
#include <glib/gstdio.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <linux/fs.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace fw::platform {

namespace {

std::string takeMessage(GError* error) {
    std::string m = error && error->message ? error->message : "An unknown system error occurred.";
    if (error) g_error_free(error);
    return m;
}

}  // namespace

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

double SystemClock::unixSeconds() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Files::Path LinuxFiles::home() const { return home_ ? *home_ : Path(g_get_home_dir()); }

Files::Path LinuxFiles::appSupport() {
    Path dir = data_ ? *data_ : Path(g_get_user_data_dir());
    createDirectories(dir, true);
    return dir;
}

void LinuxFiles::createDirectories(const Path& dir, bool privateMode) {
    // The system would read the path only up to a NUL, and make that instead.
    if (dir.native().find('\0') != std::string::npos)
        throw SystemError("Couldn't create the folder " + curlyQuoted(dir.string()) +
                          ": a folder's name can't hold a NUL character.");
    if (g_mkdir_with_parents(dir.c_str(), privateMode ? 0700 : 0755) != 0) {
        int e = errno;
        throw SystemError("Couldn't create the folder " + curlyQuoted(dir.string()) + ": " + g_strerror(e) + ".");
    }
}

void LinuxFiles::writeAtomic(const Path& file, std::string_view bytes, bool privateMode) {
    // A file that is there goes only for the whole new one: on disk before it
    // takes the name, so even a crash leaves the old content or the new.
    struct stat st {};
    bool replacing = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    NewFile out(file.parent_path(), privateMode ? 0600 : 0644);
    if (!out.made() || !out.write(bytes) || (replacing && !out.sync()) ||
        !out.name(file, NewFile::Naming::replacing))
        throw SystemError(couldntSave(file, errno));
}

namespace {

std::string quotedName(const Files::Path& file) { return curlyQuoted(file.filename().string()); }

// Reads at most `want` more bytes into `buf` from its current size; false on
// a read error (errno is kept), true at the end of the file or once `want`
// bytes have come.
bool readUpTo(int fd, std::string& buf, std::size_t want) {
    std::size_t have = buf.size();
    buf.resize(have + want);
    std::size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, buf.data() + have + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            buf.resize(have + got);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    buf.resize(have + got);
    return true;
}

// An open regular file, closed with the object; `fd` is -1 when opening
// failed, and `out` then says why.
struct RegularFile {
    int fd = -1;
    struct stat st {};
    RegularFile(const Files::Path& file, Files::Contents& out) {
        using Status = Files::Contents::Status;
        // Non-blocking: opening a FIFO does not wait for a writer, and nothing
        // is read from anything but a regular file.
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            int e = errno;
            if (e == ENXIO) out.status = Status::notAFile;  // a socket
            else if (::stat(file.c_str(), &st) != 0) out.status = Status::missing;
            else if (!S_ISREG(st.st_mode)) out.status = Status::notAFile;
            else failed(file, out, e);
            return;
        }
        if (::fstat(fd, &st) != 0) {
            failed(file, out, errno);
        } else if (!S_ISREG(st.st_mode)) {
            out.status = Status::notAFile;
        } else {
            return;
        }
        ::close(fd);
        fd = -1;
    }
    ~RegularFile() {
        if (fd >= 0) ::close(fd);
    }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    static Files::Contents& failed(const Files::Path& file, Files::Contents& out, int e) {
        out.status = Files::Contents::Status::failed;
        out.error = "The file " + quotedName(file) + " couldn't be read: " + g_strerror(e) + ".";
        return out;
    }
};

}  // namespace

Files::Contents LinuxFiles::readFile(const Path& file, std::uint64_t limit) const {
    using Status = Contents::Status;
    Contents out;
    RegularFile opened(file, out);
    if (opened.fd < 0) return out;
    int fd = opened.fd;
    auto failed = [&](int e) { return RegularFile::failed(file, out, e); };
    const struct stat& st = opened.st;
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) {
        out.status = Status::tooLarge;
        return out;
    }
    std::string buf;
    // The size as reported, in one allocation (and one more byte, to see
    // whether the file has grown since).
    buf.reserve(static_cast<std::size_t>(size) + 1);
    // Fresh memory is faulted in page by page; for a large file, huge pages
    // make that hundreds of times fewer faults.
    constexpr std::uintptr_t huge = 2u << 20;
    if (size >= 4 * huge) {
        auto begin = (reinterpret_cast<std::uintptr_t>(buf.data()) + huge - 1) & ~(huge - 1);
        auto end = (reinterpret_cast<std::uintptr_t>(buf.data()) + size) & ~(huge - 1);
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    if (!readUpTo(fd, buf, static_cast<std::size_t>(size))) return failed(errno);
    // A file that has grown since: the rest in pieces, up to one byte past
    // the limit, which is enough to know it is too large.
    char more[1 << 16];
    while (buf.size() <= limit) {
        auto room = static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1 - buf.size(), sizeof more));
        ssize_t n = ::read(fd, more, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        buf.append(more, static_cast<std::size_t>(n));
    }
    if (buf.size() > limit) {
        out.status = Status::tooLarge;
        return out;
    }
    out.status = Status::ok;
    out.bytes = std::move(buf);
    return out;
}

Files::Contents LinuxFiles::readPieces(const Path& file, std::size_t piece,
                                       const std::function<void(std::string_view)>& sink) const {
    Contents out;
    RegularFile opened(file, out);
    if (opened.fd < 0) return out;
    struct Read {
        std::unique_ptr<char[]> buf;
        ssize_t n = 0;
        int error = 0;
    };
    auto readInto = [&, fd = opened.fd](Read& r) {
        if (!r.buf) r.buf.reset(new char[piece]);
        do r.n = ::read(fd, r.buf.get(), piece);
        while (r.n < 0 && errno == EINTR);
        r.error = r.n < 0 ? errno : 0;
    };
    // Two pieces: while the sink takes one, a worker reads the next into the
    // other, so the kernel's copy runs beside the sink's work instead of
    // taking turns with it on one core. With no worker free the next read
    // waits for the sink, as it would alone. The sink runs on this thread,
    // one piece after the other; the reads stay in order, one at a time.
    Read now, next;
    readInto(now);
    while (now.n > 0) {
        auto got = std::string_view(now.buf.get(), static_cast<std::size_t>(now.n));
        if (got.size() < piece) {
            // A short piece is most likely the end: the read that says so
            // is not worth a worker (nor a second buffer).
            sink(got);
            readInto(now);
            continue;
        }
        workers::Ahead ahead([&] { readInto(next); });
        sink(got);
        ahead.finish();
        std::swap(now, next);
    }
    if (now.n < 0) return RegularFile::failed(file, out, now.error);
    out.status = Contents::Status::ok;
    return out;
}

namespace {

class FdReader final : public FileReader {
public:
    FdReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FdReader() override { ::close(fd_); }
    std::uint64_t size() const override { return size_; }
    std::int64_t readAt(std::uint64_t offset, void* buf, std::size_t n) override {
        if (offset >= size_) return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
        for (;;) {
            ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            return got < 0 ? -errno : got;
        }
    }

private:
    int fd_;
    std::uint64_t size_;
};

}  // namespace

std::unique_ptr<FileReader> LinuxFiles::openReader(const Path& file, Contents& why) const {
    RegularFile opened(file, why);
    if (opened.fd < 0) return nullptr;
    auto reader = std::make_unique<FdReader>(opened.fd, static_cast<std::uint64_t>(opened.st.st_size));
    opened.fd = -1;  // the reader owns it now
    return reader;
}

bool LinuxFiles::exists(const Path& item) const noexcept {
    struct stat st;
    return !item.empty() && ::stat(item.c_str(), &st) == 0;
}

namespace {

// Copies `in` to `out` up to the end of `in` or `most` bytes, whichever
// comes first: in the kernel where it can, else through a buffer. False with
// errno set on failure.
bool copyAll(int in, int out, std::uint64_t most = UINT64_MAX) {
    bool plain = false;
    std::unique_ptr<char[]> buf;
    while (most > 0) {
        if (!plain) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(most, 1u << 30));
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n > 0) {
                most -= static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
            plain = true;
            buf.reset(new char[1 << 20]);
        }
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(most, 1u << 20));
        ssize_t n = ::read(in, buf.get(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        most -= static_cast<std::uint64_t>(n);
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.get() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
    }
    return true;
}

}  // namespace

void LinuxFiles::moveNew(const Path& from, const Path& to) {
    auto failed = [&](int e) { return SystemError(couldntSave(to, e, /*withFolder=*/true)); };
    if (renameNew(from, to)) return;
    if (errno != EXDEV) throw failed(errno);
    // Another file system: a copy beside the target, complete and on disk
    // before it takes the name.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) throw failed(errno);
    NewFile out(to.parent_path(), 0644);
    bool ok = out.made() && copyAll(in, out.fd()) && out.sync() && out.name(to, NewFile::Naming::neverReplacing);
    int e = errno;
    ::close(in);
    if (!ok) throw failed(e);
    ::unlink(from.c_str());
}

bool LinuxFiles::remove(const Path& file) noexcept { return ::unlink(file.c_str()) == 0; }

bool LinuxFiles::createNewDirectory(const Path& dir) {
    if (::mkdir(dir.c_str(), 0755) == 0) return true;
    int e = errno;
    if (e == EEXIST) return false;
    throw SystemError("Couldn't create the folder " + curlyQuoted(dir.string()) + ": " + g_strerror(e) + ".");
}

Files::Copied LinuxFiles::copyFile(const Path& from, const Path& to) {
    Contents opened;
    RegularFile in(from, opened);
    if (in.fd < 0) {
        switch (opened.status) {
        case Contents::Status::missing: return Copied::missing;
        case Contents::Status::notAFile: return Copied::notAFile;
        default: throw SystemError(opened.error);
        }
    }
    auto failed = [&](int e) {
        return SystemError("Couldn't copy " + quotedName(from) + " to " + curlyQuoted(to.parent_path().string()) + ": " +
                           g_strerror(e) + ".");
    };
    NewFile out(to.parent_path(), 0644);
    if (!out.made()) throw failed(errno);
    // A clone shares the blocks and costs nothing where the file system can;
    // elsewhere the bytes are copied, no more than the file had on opening.
    bool ok = ::ioctl(out.fd(), FICLONE, in.fd) == 0 ||
              copyAll(in.fd, out.fd(), static_cast<std::uint64_t>(in.st.st_size));
    if (!ok || !out.name(to, NewFile::Naming::replacing)) throw failed(errno);
    return Copied::ok;
}

std::optional<std::string> LinuxBundle::shortVersion() const {
#ifdef FRAMEWICK_VERSION
    return std::string(FRAMEWICK_VERSION);
#else
    return std::nullopt;
#endif
}

std::optional<std::string> LinuxBundle::buildNumber() const {
#ifdef FRAMEWICK_BUILD
    return std::string(FRAMEWICK_BUILD);
#else
    return std::nullopt;
#endif
}

std::string LinuxBundle::osVersionText() const {
    // The system does not change under a running program: read it once.
    static const std::string text = [] {
    std::string name;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            name = line.substr(12);
            if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) name = name.substr(1, name.size() - 2);
        }
    }
    struct utsname u;
    std::string kernel = uname(&u) == 0 ? std::string(u.sysname) + " " + u.release : "Linux";
    return name.empty() ? kernel : name + " (" + kernel + ")";
    }();
    return text;
}

std::optional<std::filesystem::path> LinuxBundle::resource(const std::string& name) const {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = exe.parent_path() / name;
        if (std::filesystem::is_directory(beside, ec)) return beside;
        // Installed: <prefix>/bin/framewick and <prefix>/share/framewick/<name>.
        auto shared = exe.parent_path().parent_path() / "share" / "framewick" / name;
        if (std::filesystem::is_directory(shared, ec)) return shared;
    }
#ifdef FRAMEWICK_DATADIR
    auto installed = std::filesystem::path(FRAMEWICK_DATADIR) / name;
    if (std::filesystem::is_directory(installed, ec)) return installed;
#endif
    return std::nullopt;
}

std::filesystem::path LinuxBundle::location() const {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

LinuxDefaults::LinuxDefaults()
    : path_((std::filesystem::path(g_get_user_config_dir()) / "Framewick" / "defaults.ini").string()) {}

LinuxDefaults::~LinuxDefaults() = default;

void LinuxDefaults::KeyFileFree::operator()(GKeyFile* f) const { g_key_file_unref(f); }

std::optional<bool> LinuxDefaults::flag(std::string_view key) const {
    std::string k(key);
    if (const char* env = std::getenv(k.c_str())) {
        std::string v(env);
        return v == "1" || v == "true" || v == "YES" || v == "yes" || v == "TRUE";
    }
    // Read once, like the defaults of a running application: a change takes
    // effect at the next start.
    std::lock_guard lock(mutex_);
    if (!file_) {
        file_.reset(g_key_file_new());
        g_key_file_load_from_file(file_.get(), path_.c_str(), G_KEY_FILE_NONE, nullptr);
    }
    GError* error = nullptr;
    gboolean v = g_key_file_get_boolean(file_.get(), "Defaults", k.c_str(), &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return v != FALSE;
}

namespace {

struct RevealRequest {
    std::shared_ptr<int> counter;
    std::string uri;
    std::string folderUri;
};

void openFolder(const std::string& folderUri) {
    g_app_info_launch_default_for_uri_async(folderUri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void LinuxWorkspace::reveal(const std::filesystem::path& item) {
    // A relative path needs the working folder, which may be gone: then there
    // is nothing to show.
    std::error_code ec;
    auto abs = std::filesystem::absolute(item, ec);
    if (ec || abs.empty()) return;
    gchar* uri = g_filename_to_uri(abs.c_str(), nullptr, nullptr);
    gchar* parent = g_filename_to_uri(abs.parent_path().c_str(), nullptr, nullptr);
    if (!uri || !parent) {
        g_free(uri);
        g_free(parent);
        return;
    }
    auto* req = new RevealRequest{inFlight_, uri, parent};
    g_free(uri);
    g_free(parent);
    ++*inFlight_;
    // Asynchronous all the way: the call answers without waiting for the desktop.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, [](GObject*, GAsyncResult* res, gpointer data) {
        auto* req = static_cast<RevealRequest*>(data);
        GDBusConnection* bus = g_bus_get_finish(res, nullptr);
        if (!bus) {
            openFolder(req->folderUri);
            --*req->counter;
            delete req;
            return;
        }
        const gchar* uris[] = {req->uri.c_str(), nullptr};
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
            [](GObject* bus, GAsyncResult* res, gpointer data) {
                auto* req = static_cast<RevealRequest*>(data);
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, nullptr);
                if (reply) g_variant_unref(reply);
                else openFolder(req->folderUri);
                --*req->counter;
                delete req;
            },
            req);
        g_object_unref(bus);
    }, req);
}

void LinuxWorkspace::openUri(const std::string& uri, std::function<void(bool opened)> done) {
    struct Request {
        std::shared_ptr<int> counter;
        std::function<void(bool)> done;
    };
    ++*inFlight_;
    // Completes on the main context, where the request was made.
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
            std::unique_ptr<Request> req(static_cast<Request*>(data));
            GError* error = nullptr;
            bool opened = g_app_info_launch_default_for_uri_finish(res, &error);
            if (!opened) {
                g_printerr("framewick: couldn't open a link: %s\n", error->message);
                g_error_free(error);
            }
            --*req->counter;
            if (req->done) {
                try {
                    req->done(opened);
                } catch (...) {
                    // Nothing may unwind through GIO's frames.
                }
            }
        },
        new Request{inFlight_, std::move(done)});
}

// ---- Applications ---------------------------------------------------------

namespace {

constexpr auto kLaunchTime = std::chrono::seconds(10);
constexpr auto kAnswerTime = std::chrono::seconds(10);
constexpr auto kLaunchPoll = std::chrono::milliseconds(20);

std::string appName(const std::filesystem::path& bundle) {
    auto name = bundle.filename().empty() ? bundle.parent_path().filename() : bundle.filename();
    return curlyQuoted(name.string());
}

std::string cantOpen(const std::filesystem::path& bundle) {
    return "The application " + appName(bundle) + " can't be opened.";
}

// The running instance of the bundle to talk to: one started from that very
// bundle if there is one, else the oldest with its identifier.
std::optional<int> instanceOf(const std::filesystem::path& folder, const std::filesystem::path& bundle,
                              const std::string& identifier) {
    std::optional<int> first;
    std::error_code ec;
    auto wanted = std::filesystem::weakly_canonical(bundle, ec);
    for (const auto& e : apps::running(folder)) {
        if (e.identifier != identifier) continue;
        if (e.bundle && std::filesystem::weakly_canonical(*e.bundle, ec) == wanted) return e.pid;
        if (!first) first = e.pid;
    }
    return first;
}

// Starts a new instance and waits until it has registered; its pid, or the
// sentence for why it did not start. Request thread.
struct Started {
    int pid = 0;
    std::optional<std::string> error;
};

Started launch(const std::filesystem::path& folder, const std::filesystem::path& bundle, const apps::BundleInfo& info,
               const std::vector<std::string>& arguments, bool inactive) {
    if (!apps::ensureFolder(folder)) return {0, cantOpen(bundle)};
    std::set<int> before;
    for (const auto& e : apps::running(folder)) before.insert(e.pid);

    std::vector<std::string> words = info.command;
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    gchar** envp = g_get_environ();
    envp = g_environ_setenv(envp, apps::kFolderVariable, folder.c_str(), TRUE);
    envp = g_environ_setenv(envp, apps::kBundleVariable, bundle.c_str(), TRUE);
    envp = inactive ? g_environ_setenv(envp, apps::kInactiveVariable, "1", TRUE)
                    : g_environ_unsetenv(envp, apps::kInactiveVariable);
    GPid pid = 0;
    GError* error = nullptr;
    gboolean spawned = g_spawn_async(nullptr, argv.data(), envp,
                                     GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                 G_SPAWN_STDIN_FROM_DEV_NULL),
                                     nullptr, nullptr, &pid, &error);
    g_strfreev(envp);
    if (!spawned) return {0, "The application " + appName(bundle) + " can't be opened: " + takeMessage(error)};

    // The child is reaped whenever it ends, by a thread that waits for just that.
    struct End {
        std::atomic<bool> ended{false};
        std::atomic<bool> succeeded{false};
    };
    auto end = std::make_shared<End>();
    std::thread([pid, end] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        end->succeeded.store(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        end->ended.store(true);
    }).detach();

    auto deadline = std::chrono::steady_clock::now() + kLaunchTime;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : apps::running(folder))
            if (e.pid == pid || (e.identifier == info.identifier && !before.count(e.pid))) return {e.pid, {}};
        // A short job (a hand-back) may be done before we looked: it ran.
        if (end->ended.load()) {
            if (end->succeeded.load()) return {static_cast<int>(pid), {}};
            return {0, "The application " + appName(bundle) + " quit before it finished launching."};
        }
        std::this_thread::sleep_for(kLaunchPoll);
    }
    return {0, "The application " + appName(bundle) + " didn't finish launching."};
}

std::string requestLine(const nlohmann::json& body) { return body.dump(); }

}  // namespace

struct LinuxWorkspace::Requests {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> count{0};
};

// Tells observers about activations: inotify on the apps folder wakes it, and
// it also looks every second (in case the folder was replaced under the watch).
struct LinuxWorkspace::Watcher {
    std::mutex m;
    std::vector<std::function<void(const std::string&)>> observers;
    std::filesystem::path folder;
    apps::LogReader reader;
    int stop = -1;
    std::thread thread;

    // The log is read from its end as it is now: activations from here on.
    Watcher(std::filesystem::path f, std::function<void(const std::string&)> first)
        : observers{std::move(first)}, folder(std::move(f)), reader(folder) {
        stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread = std::thread([this] { run(); });
    }
    ~Watcher() {
        std::uint64_t one = 1;
        if (stop >= 0 && ::write(stop, &one, sizeof one) < 0) {
        }
        if (thread.joinable()) thread.join();
        if (stop >= 0) ::close(stop);
    }
    void run() {
        int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        int watch = -1;
        for (;;) {
            if (notify >= 0 && watch < 0 && apps::ensureFolder(folder))
                watch = ::inotify_add_watch(notify, folder.c_str(),
                                            IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF);
            pollfd fds[2] = {{stop, POLLIN, 0}, {notify, POLLIN, 0}};
            int n = ::poll(fds, notify >= 0 ? 2 : 1, 1000);
            if (n < 0 && errno != EINTR) break;
            if (fds[0].revents) break;
            if (notify >= 0 && fds[1].revents) {
                alignas(inotify_event) char buf[4096];
                ssize_t got;
                while ((got = ::read(notify, buf, sizeof buf)) > 0) {
                    for (char* p = buf; p < buf + got;) {
                        auto* ev = reinterpret_cast<inotify_event*>(p);
                        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF)) watch = -1;
                        p += sizeof(inotify_event) + ev->len;
                    }
                }
            }
            for (const auto& a : reader.added()) {
                std::vector<std::function<void(const std::string&)>> copy;
                {
                    std::lock_guard lock(m);
                    copy = observers;
                }
                for (auto& o : copy) o(a.identifier);
            }
        }
        if (notify >= 0) ::close(notify);
    }
};

LinuxWorkspace::LinuxWorkspace() : appsFolder_(apps::defaultFolder()), requests_(std::make_shared<Requests>()) {}

LinuxWorkspace::LinuxWorkspace(std::filesystem::path appsFolder, std::vector<std::filesystem::path> applicationDirs)
    : appsFolder_(std::move(appsFolder)),
      applicationDirs_(std::move(applicationDirs)),
      requests_(std::make_shared<Requests>()) {}

LinuxWorkspace::~LinuxWorkspace() {
    watcher_.reset();
    std::unique_lock lock(requests_->m);
    requests_->cv.wait(lock, [this] { return requests_->count.load() == 0; });
}

bool LinuxWorkspace::busy() const { return *inFlight_ > 0 || requests_->count.load() > 0; }

void LinuxWorkspace::inBackground(std::function<void()> work) {
    ++requests_->count;
    std::thread([requests = requests_, work = std::move(work)] {
        work();
        std::lock_guard lock(requests->m);
        --requests->count;
        requests->cv.notify_all();
    }).detach();
}

std::optional<std::filesystem::path> LinuxWorkspace::applicationFor(const std::string& bundleIdentifier) {
    if (!apps::isIdentifier(bundleIdentifier)) return std::nullopt;
    const std::string id = bundleIdentifier + ".desktop";
    auto bundleOf = [](GDesktopAppInfo* info) -> std::optional<std::filesystem::path> {
        if (!info) return std::nullopt;
        char* value = g_desktop_app_info_get_string(info, apps::kBundleKey);
        g_object_unref(info);
        if (!value) return std::nullopt;
        std::filesystem::path bundle(value);
        g_free(value);
        std::error_code ec;
        if (!bundle.is_absolute() || !std::filesystem::is_directory(bundle, ec)) return std::nullopt;
        return bundle;
    };
    if (!applicationDirs_) return bundleOf(g_desktop_app_info_new(id.c_str()));
    for (const auto& dir : *applicationDirs_) {
        auto file = dir / id;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        return bundleOf(g_desktop_app_info_new_from_filename(file.c_str()));
    }
    return std::nullopt;
}

std::optional<std::string> LinuxWorkspace::bundleIdentifier(const std::filesystem::path& bundle) {
    auto info = apps::readBundle(bundle);
    if (!info) return std::nullopt;
    return info->identifier;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications(const std::string& bundleIdentifier) {
    std::vector<RunningApplication> out;
    for (auto& e : apps::running(appsFolder_))
        if (e.identifier == bundleIdentifier) out.push_back({e.pid, std::move(e.identifier), std::move(e.bundle)});
    return out;
}

bool LinuxWorkspace::isActive(const RunningApplication& app) {
    auto last = apps::lastActivated(appsFolder_);
    if (!last || *last != app.pid) return false;
    for (const auto& e : apps::running(appsFolder_))
        if (e.pid == app.pid) return true;
    return false;
}

void LinuxWorkspace::openDocuments(std::vector<std::filesystem::path> documents,
                                   const std::filesystem::path& application, OpenConfiguration configuration,
                                   OpenCompletion done) {
    // Recent items: the desktop keeps none for these applications.
    inBackground([folder = appsFolder_, documents = std::move(documents), application, configuration,
                  done = std::move(done)] {
        std::optional<std::string> outcome;
        try {
            auto info = apps::readBundle(application, /*needCommand=*/true);
            if (!info) {
                done(cantOpen(application));
                return;
            }
            auto pid = instanceOf(folder, application, info->identifier);
            if (!pid) {
                // Started in the background: the open request brings it forward.
                auto started = launch(folder, application, *info, {}, /*inactive=*/true);
                if (started.error) {
                    done(started.error);
                    return;
                }
                pid = started.pid;
            }
            nlohmann::json body{{"open", nlohmann::json::array()}, {"activate", configuration.activates}};
            for (const auto& d : documents) body["open"].push_back(d.string());
            outcome = apps::request(folder, *pid, requestLine(body), kAnswerTime,
                                    "The application " + appName(application) + " isn't answering.");
        } catch (const std::exception&) {
            outcome = cantOpen(application);
        }
        done(std::move(outcome));
    });
}

void LinuxWorkspace::openApplication(const std::filesystem::path& application, OpenConfiguration configuration,
                                     OpenCompletion done) {
    inBackground([folder = appsFolder_, application, configuration = std::move(configuration),
                  done = std::move(done)] {
        auto info = apps::readBundle(application, /*needCommand=*/true);
        if (!info) {
            done(cantOpen(application));
            return;
        }
        if (!configuration.createsNewInstance) {
            if (auto pid = instanceOf(folder, application, info->identifier)) {
                if (!configuration.activates) return done(std::nullopt);
                return done(apps::request(folder, *pid, requestLine({{"activate", true}}), kAnswerTime,
                                          "The application " + appName(application) + " isn't answering."));
            }
        }
        done(launch(folder, application, *info, configuration.arguments, !configuration.activates).error);
    });
}

void LinuxWorkspace::observeActivations(std::function<void(const std::string& bundleIdentifier)> onActive) {
    if (!watcher_) {
        watcher_ = std::make_unique<Watcher>(appsFolder_, std::move(onActive));
        return;
    }
    std::lock_guard lock(watcher_->m);
    watcher_->observers.push_back(std::move(onActive));
}

}  // namespace fw::platform
