// framewick-standin: the applications the panel works with, as small programs
// of our own, since Final Cut Pro and Motion do not run on Linux.
//
//   framewick-standin final-cut   imports FCPXML documents it is asked to open
//   framewick-standin motion      opens Motion template documents
//   framewick-standin containing  the panel's containing application: comes to
//                                 the front, hands the activation back to the
//                                 application named by "--hand-back-to ID" (or,
//                                 without it, by Movies/Framewick/.hand-back)
//                                 and quits
//   framewick-standin install [DATA_DIR]
//                                 makes Final Cut (com.apple.FinalCut) and Motion
//                                 (com.apple.motionapp) known to the desktop:
//                                 their bundles under DATA_DIR/framewick/Applications
//                                 and their desktop entries under DATA_DIR/applications
//                                 (DATA_DIR: $XDG_DATA_HOME, usually ~/.local/share)
//
// Each takes part in the apps folder (platform/linux/AppRegistry.h): it
// registers while it runs, takes requests on its socket and logs its
// activations. Its bundle folder comes from $FRAMEWICK_APP_BUNDLE, its
// identifier from the bundle. Final Cut and Motion record each document they
// opened as one JSON string per line in "<identifier>.opened" in the apps
// folder, and the containing application each hand-back in
// "<identifier>.handed-back"; a document they cannot open is refused with a
// sentence. They run until asked to quit, told to stop (SIGTERM, SIGINT,
// SIGHUP), or their registration disappears (the apps folder was cleared).
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/JsonText.h"
#include "platform/linux/AppRegistry.h"
#include "platform/linux/WriteSignals.h"
#include "platform/Text.h"

namespace apps = fw::platform::apps;
using Json = nlohmann::json;
using Path = std::filesystem::path;

namespace {

// A request line as a value; null when it isn't one we can read.
Json readRequest(const std::string& line) {
    try {
        return fw::parseJson(line);
    } catch (const fw::JsonError&) {
        return nullptr;
    }
}

constexpr std::uint64_t kMaxDocumentBytes = 83'886'080;
constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;
constexpr auto kHandBackTime = std::chrono::seconds(5);

volatile std::sig_atomic_t stopping = 0;

enum class Role { FinalCut, Motion, Containing };

std::string quoted(const Path& p) { return fw::curlyQuoted(p.filename().string()); }

// What opening one document gives: nothing when it was opened, else why not.
std::optional<std::string> openDocument(Role role, const Path& document) {
    int fd = ::open(document.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "The document " + quoted(document) + " couldn't be opened because there is no such file.";
    struct stat st;
    std::string text;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && static_cast<std::uint64_t>(st.st_size) <= kMaxDocumentBytes) {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    if (!regular || static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes)
        return "The document " + quoted(document) + " couldn't be opened.";
    if (role == Role::FinalCut && text.find("<fcpxml") == std::string::npos)
        return "The document " + quoted(document) + " couldn't be imported. It isn't a Final Cut XML document.";
    if (role == Role::Motion) {
        auto ext = document.extension().string();
        if (ext != ".moti" && ext != ".motn" && ext != ".moef" && ext != ".motr")
            return "The document " + quoted(document) + " couldn't be opened. It isn't a Motion document.";
    }
    return std::nullopt;
}

void record(const apps::Registration& reg, const std::string& suffix, const std::string& what) {
    Path file = reg.folder() / (reg.identifier() + suffix);
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return;
    apps::writeAll(fd, Json(what).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    ::close(fd);
}

// Opens each document; the first refusal is the answer.
std::optional<std::string> openAll(Role role, const apps::Registration& reg, const std::vector<std::string>& docs) {
    std::optional<std::string> first;
    for (const auto& d : docs) {
        auto refused = openDocument(role, d);
        if (refused) {
            if (!first) first = refused;
            continue;
        }
        record(reg, ".opened", d);
    }
    return first;
}

// One request line in, one reply out; false when it asked us to quit.
bool serve(Role role, const apps::Registration& reg, int client) {
    timeval tv{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto line = apps::readLine(client, kMaxRequestBytes);
    if (!line) return true;
    Json body = readRequest(*line);
    Json reply{{"ok", true}};
    bool goOn = true;
    if (!body.is_object()) {
        reply = {{"error", "That request isn't understood."}};
    } else if (body.value("quit", false)) {
        goOn = false;
    } else {
        if (body.value("activate", false)) reg.activate();
        if (auto open = body.find("open"); open != body.end()) {
            std::vector<std::string> docs;
            if (open->is_array())
                for (const auto& d : *open)
                    if (d.is_string()) docs.push_back(d.get<std::string>());
            if (docs.empty()) reply = {{"error", "There was nothing to open."}};
            else if (auto refused = openAll(role, reg, docs)) reply = {{"error", *refused}};
        }
    }
    apps::writeAll(client, reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    return goOn;
}

int runApplication(Role role, apps::Registration& reg, const std::vector<std::string>& docs) {
    if (!docs.empty()) openAll(role, reg, docs);
    while (!stopping && reg.intact()) {
        pollfd p{reg.listener(), POLLIN, 0};
        int n = ::poll(&p, 1, 1000);
        if (n <= 0) continue;
        int client = ::accept4(reg.listener(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        bool goOn = serve(role, reg, client);
        ::close(client);
        if (!goOn) break;
    }
    return 0;
}

// The identifier in the hand-back marker, when it holds one.
std::optional<std::string> markerTarget() {
    Path marker = Path(g_get_home_dir()) / "Movies" / "Framewick" / ".hand-back";
    int fd = ::open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st;
    char buf[256];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string id(buf, static_cast<std::size_t>(n));
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    if (!apps::isIdentifier(id)) return std::nullopt;
    return id;
}

int runContaining(apps::Registration& reg, std::optional<std::string> target) {
    if (!target) target = markerTarget();
    if (!target) return 0;
    record(reg, ".handed-back", *target);
    for (const auto& e : apps::running(reg.folder())) {
        if (e.identifier != *target) continue;
        auto failed = apps::request(reg.folder(), e.pid, Json{{"activate", true}}.dump(), kHandBackTime,
                                    "The application didn't answer.");
        if (failed) std::fprintf(stderr, "framewick-standin: %s\n", failed->c_str());
        break;
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: framewick-standin final-cut|motion|containing [--hand-back-to ID] [DOCUMENT...]\n"
                 "       framewick-standin install [DATA_DIR]\n"
                 "The bundle folder comes from $%s.\n",
                 apps::kBundleVariable);
    return 2;
}

int install(const char* dataDir) {
    Path data = dataDir ? Path(dataDir) : Path(g_get_user_data_dir());
    std::error_code ec;
    Path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "framewick-standin: can't tell where this program is.\n");
        return 1;
    }
    gchar* quoted = g_shell_quote(self.c_str());
    const std::string program = quoted;
    g_free(quoted);
    struct App {
        const char* folder;
        const char* identifier;
        const char* name;
        const char* role;
    };
    const App installs[] = {{"Final Cut Pro.app", "com.apple.FinalCut", "Final Cut Pro (stand-in)", "final-cut"},
                            {"Motion.app", "com.apple.motionapp", "Motion (stand-in)", "motion"}};
    try {
        for (const auto& a : installs) {
            Path bundle = data / "framewick" / "Applications" / a.folder;
            std::string command = program + " " + a.role;
            apps::writeBundle(bundle, a.identifier, command);
            apps::writeDesktopEntry(data / "applications", a.identifier, a.name, bundle, command + " %F");
            std::printf("%s: %s\n", a.identifier, bundle.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "framewick-standin: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fw::platform::failWritesInsteadOfSignals();
    if (argc < 2) return usage();
    std::string mode = argv[1];
    if (mode == "install") return argc <= 3 ? install(argc == 3 ? argv[2] : nullptr) : usage();
    Role role;
    if (mode == "final-cut") role = Role::FinalCut;
    else if (mode == "motion") role = Role::Motion;
    else if (mode == "containing") role = Role::Containing;
    else return usage();

    std::optional<std::string> handBackTo;
    std::vector<std::string> docs;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--hand-back-to" && i + 1 < argc) handBackTo = argv[++i];
        else docs.push_back(a);
    }
    const char* bundleText = std::getenv(apps::kBundleVariable);
    if (!bundleText || !*bundleText) return usage();
    Path bundle(bundleText);
    auto info = apps::readBundle(bundle);
    if (!info) {
        std::fprintf(stderr, "framewick-standin: the bundle %s can't be read.\n", bundle.c_str());
        return 1;
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) { stopping = 1; };
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);

    try {
        apps::Registration reg(apps::defaultFolder(), info->identifier, bundle);
        const char* inactive = std::getenv(apps::kInactiveVariable);
        if (!inactive || std::strcmp(inactive, "1") != 0) reg.activate();
        return role == Role::Containing ? runContaining(reg, handBackTo) : runApplication(role, reg, docs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "framewick-standin: %s\n", e.what());
        return 1;
    }
}
