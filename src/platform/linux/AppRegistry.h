#pragma once
// Applications on Linux the way the panel needs them: bundles, what is
// running, which one is active, and a request channel to each.
//
// Bundle. An application bundle is a folder ("Final Cut Pro.app") whose file
// Contents/Info.ini describes it in the group [Bundle]:
//   Identifier=com.apple.FinalCut         the bundle identifier
//   Executable=/usr/bin/prog final-cut    the command line that starts it (a
//                                         relative program is found under Contents/)
// The desktop's application registry maps an identifier to its bundle: the
// desktop entry "<identifier>.desktop" (found like any desktop entry, through
// XDG_DATA_HOME and XDG_DATA_DIRS) names the bundle folder in the key
// X-Framewick-Bundle=/absolute/path/Final Cut Pro.app
//
// Running applications. Applications that take part register in one folder,
// the apps folder: $FRAMEWICK_APPS_DIR, else "framewick/apps" in the user's
// runtime folder ($XDG_RUNTIME_DIR). The folder is private to the user (0700).
// It holds, per running application process <pid>:
//   <pid>.app    a key file, group [Application]: Identifier, Bundle, Launched
//                (seconds since 1970); the process holds an exclusive lock on
//                it (flock) for its whole life, so a file whose lock can be
//                taken was left behind by a process that has died and does
//                not count;
//   <pid>.sock   a stream socket on which the process takes requests: one
//                JSON object on one line in, one line out;
// and, for all of them:
//   activations  a log with one line "<pid> <identifier>" for each time an
//                application became the active one, appended in one write
//                each. The active application is the one named by the last
//                line, while it runs; watching the log tells who becomes active.
//
// Requests: {"activate": true}; {"open": ["/path", ...], "activate": bool};
// {"quit": true}. Replies: {"ok": true} or {"error": "one sentence"}.
//
// A process started by the workspace learns its bundle folder from
// $FRAMEWICK_APP_BUNDLE and its apps folder from $FRAMEWICK_APPS_DIR; it
// becomes the active application once it has started unless
// $FRAMEWICK_APP_INACTIVE is "1".
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::platform::apps {

inline constexpr const char* kFolderVariable = "FRAMEWICK_APPS_DIR";
inline constexpr const char* kBundleVariable = "FRAMEWICK_APP_BUNDLE";
inline constexpr const char* kInactiveVariable = "FRAMEWICK_APP_INACTIVE";
inline constexpr const char* kBundleKey = "X-Framewick-Bundle";
inline constexpr const char* kActivationLog = "activations";

using Path = std::filesystem::path;

// $FRAMEWICK_APPS_DIR, else <runtime folder>/framewick/apps.
Path defaultFolder();
// Creates the folder (owner only) if it is missing; false when it cannot.
bool ensureFolder(const Path& folder);

// A bundle identifier: 1 to 255 of A-Z a-z 0-9 . - _
bool isIdentifier(std::string_view text);

struct BundleInfo {
    std::string identifier;
    std::vector<std::string> command;  // program and its leading arguments
};
// What Contents/Info.ini says; nothing when it cannot be read, names no valid
// identifier, or names no program (`command` may then be empty only when
// `needCommand` is false).
std::optional<BundleInfo> readBundle(const Path& bundle, bool needCommand = false);
// Writes Contents/Info.ini (creating the folders).
void writeBundle(const Path& bundle, const std::string& identifier, const std::string& executable);
// Writes the desktop entry "<identifier>.desktop" into `applicationsDir`.
void writeDesktopEntry(const Path& applicationsDir, const std::string& identifier, const std::string& name,
                       const Path& bundle, const std::string& exec);

struct Entry {
    int pid = 0;
    std::string identifier;
    std::optional<Path> bundle;
    double launched = 0;
};
// The applications registered in `folder` whose process still runs, oldest first.
std::vector<Entry> running(const Path& folder);
// The pid named by the last line of the activation log, whether or not it runs.
std::optional<int> lastActivated(const Path& folder);
Path socketPath(const Path& folder, int pid);

// One line of the activation log, parsed; nothing for a malformed line.
struct Activation {
    int pid = 0;
    std::string identifier;
};
std::optional<Activation> parseActivation(std::string_view line);
// Appends "<pid> <identifier>" to the log (starting it afresh once it has
// grown large). False when it cannot be written.
bool appendActivation(const Path& folder, int pid, const std::string& identifier);

// Reads the log's lines as they are added (the log being started afresh is
// noticed). Not thread-safe; one reader per thread.
class LogReader {
public:
    // Starts at the log's current end.
    explicit LogReader(Path folder);
    // The lines added since the last call.
    std::vector<Activation> added();

private:
    Path file_;
    unsigned long long inode_ = 0;
    unsigned long long offset_ = 0;
};

// The running process's registration: made on construction (socket first,
// then the registration file), withdrawn on destruction.
class Registration {
public:
    // Throws std::runtime_error with a sentence when it cannot register.
    Registration(Path folder, std::string identifier, std::optional<Path> bundle);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    int listener() const { return listener_; }
    const Path& folder() const { return folder_; }
    const std::string& identifier() const { return identifier_; }
    // False once the registration file has been removed behind our back
    // (the folder was cleared): time to go.
    bool intact() const;
    // This process becomes the active application.
    void activate() const;

private:
    Path folder_, file_, socket_;
    std::string identifier_;
    int lock_ = -1;
    int listener_ = -1;
};

// Sends one request line to the application `pid` in `folder` and reads the
// one-line reply; nothing when the application carried it out, else the
// sentence of its reply, or `unreachable` when it could not be asked or did
// not answer within `timeout`.
std::optional<std::string> request(const Path& folder, int pid, const std::string& jsonLine,
                                   std::chrono::milliseconds timeout, const std::string& unreachable);

// Reads one line (without its end) from a connected socket, at most `limit`
// bytes; nothing on error, time-out, or a line that is too long.
std::optional<std::string> readLine(int fd, std::size_t limit);
// Writes all of `text`; false on error.
bool writeAll(int fd, std::string_view text);

}  // namespace fw::platform::apps
