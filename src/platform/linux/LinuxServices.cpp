#include "platform/linux/LinuxServices.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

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
    if (g_mkdir_with_parents(dir.c_str(), privateMode ? 0700 : 0755) != 0) {
        int e = errno;
        throw SystemError("Couldn't create the folder \u201c" + dir.string() + "\u201d: " + g_strerror(e) + ".");
    }
}

void LinuxFiles::writeAtomic(const Path& file, std::string_view bytes, bool privateMode) {
    GError* error = nullptr;
    // Temporary file in the same folder, fsync where the file system needs it
    // for the rename to be safe, then rename over the target.
    if (!g_file_set_contents_full(file.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, privateMode ? 0600 : 0644, &error))
        throw SystemError(takeMessage(error));
}

namespace {

// The whole of a regular file read straight into its string: one allocation
// of the file's size and one copy, which matters for files of tens of MiB.
std::optional<std::string> readDirect(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        auto size = static_cast<std::size_t>(st.st_size);
        std::string buf;
        buf.reserve(size);
        // Fresh memory is faulted in page by page; for a large file, huge
        // pages make that hundreds of times fewer faults.
        constexpr std::uintptr_t huge = 2u << 20;
        if (size >= 4 * huge) {
            auto begin = (reinterpret_cast<std::uintptr_t>(buf.data()) + huge - 1) & ~(huge - 1);
            auto end = (reinterpret_cast<std::uintptr_t>(buf.data()) + size) & ~(huge - 1);
            if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
        buf.resize(size);
        std::size_t have = 0;
        bool failed = false;
        while (have < size) {
            ssize_t n = ::read(fd, buf.data() + have, size - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        buf.resize(have);
        // A file that grew since: the rest, in pieces.
        char more[65536];
        for (ssize_t n; !failed && have == size;) {
            n = ::read(fd, more, sizeof more);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            buf.append(more, static_cast<std::size_t>(n));
        }
        if (!failed) out = std::move(buf);
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string LinuxFiles::read(const Path& file) {
    if (auto direct = readDirect(file.c_str())) return std::move(*direct);
    // Anything unusual (no file, no permission, not a regular file): GLib's
    // reading, and its sentence when that fails too.
    gchar* data = nullptr;
    gsize len = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &data, &len, &error)) throw SystemError(takeMessage(error));
    std::string out(data, len);
    g_free(data);
    return out;
}

std::optional<std::uint64_t> LinuxFiles::size(const Path& item) const noexcept {
    struct stat st;
    if (::stat(item.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool LinuxFiles::exists(const Path& item) const noexcept {
    struct stat st;
    return !item.empty() && ::stat(item.c_str(), &st) == 0;
}

bool LinuxFiles::remove(const Path& file) noexcept { return ::unlink(file.c_str()) == 0; }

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

LinuxDefaults::LinuxDefaults()
    : path_((std::filesystem::path(g_get_user_config_dir()) / "Framewick" / "defaults.ini").string()) {}

LinuxDefaults::~LinuxDefaults() = default;

void LinuxDefaults::KeyFileFree::operator()(GKeyFile* f) const { g_key_file_unref(f); }

bool LinuxDefaults::boolean(std::string_view key) const {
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
        return false;
    }
    return v;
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
    auto abs = std::filesystem::absolute(item);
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

void LinuxWorkspace::openUri(const std::string& uri) {
    ++*inFlight_;
    auto* counter = new std::shared_ptr<int>(inFlight_);
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* res, gpointer data) {
            auto* counter = static_cast<std::shared_ptr<int>*>(data);
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(res, &error)) {
                g_printerr("framewick: couldn't open a link: %s\n", error->message);
                g_error_free(error);
            }
            --**counter;
            delete counter;
        },
        counter);
}

}  // namespace fw::platform
