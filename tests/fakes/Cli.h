#pragma once
// Runs the real `framewick` executable with a temporary home and data folders.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::test {

struct CliResult {
    int status = -1;
    std::string out, err;
    std::vector<std::string> lines() const;
};

// The environment of a program run by a test, as NAME=VALUE entries: this
// process's, with HOME and the XDG data, config, cache and state folders
// inside `root` (root/home, root/data, root/config, root/cache, root/state)
// and without FramewickDebug. The desktop the program sees there opens web
// links and folders with a stand-in that only notes each one as a line of
// root/opened.
std::vector<std::string> programEnvironment(const std::filesystem::path& root);

// Runs FRAMEWICK_EXE with `args`, feeding `input` to standard input, in the
// programEnvironment of `root`.
CliResult runCli(const std::vector<std::string>& args, const std::filesystem::path& root, const std::string& input = {});
// The same with the program at `exe` (a copy placed elsewhere).
CliResult runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& root, const std::string& input = {});

// The program running as a process with runCli's environment, driven a line
// at a time: the test writes to its standard input and reads its standard
// output through pipes; standard error goes to a file.
class CliProcess {
public:
    struct Setup {
        std::vector<std::string> env;               // NAME=VALUE on top of runCli's
        std::optional<std::uint64_t> fileSizeLimit;  // RLIMIT_FSIZE, in bytes
    };
    CliProcess(const std::vector<std::string>& args, const std::filesystem::path& root, Setup setup);
    CliProcess(const std::vector<std::string>& args, const std::filesystem::path& root)
        : CliProcess(args, root, Setup{}) {}
    // Kills the process if it still runs.
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Writes `line` and a line break, all of it; false when the process
    // doesn't take it.
    bool send(std::string_view line);
    // The next line of output; nothing at the end of the output or when none
    // comes within `within`.
    std::optional<std::string> readLine(std::chrono::seconds within = std::chrono::seconds(60));
    void closeInput();
    void closeOutput();
    // Waits for the process to end: its exit status, or 128 + the signal
    // that ended it.
    int wait();
    // Everything written to standard error so far.
    std::string errors() const;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffered_;
    std::filesystem::path errors_;
    std::optional<int> status_;
};

// A file that a process has open for writing in one of some folders (under
// any name, or none), opened by the test as well, so that it can still be
// looked at once the writer is gone.
class WriteInProgress {
public:
    // Waits until process `pid` has such a file in one of `folders` holding
    // at least one byte; nothing when the process ends first, or after `within`.
    static std::optional<WriteInProgress> find(pid_t pid, const std::vector<std::filesystem::path>& folders,
                                               std::chrono::seconds within = std::chrono::seconds(60));
    WriteInProgress(WriteInProgress&& other) noexcept;
    ~WriteInProgress();
    // The bytes it holds now.
    std::uint64_t size() const;

private:
    explicit WriteInProgress(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The process's file mode creation mask.
std::filesystem::perms umaskNow();

// The libraries the executable at `exe` names as needed (readelf -d's
// "(NEEDED)" lines), one per line; empty when readelf fails.
std::string neededLibraries(const std::filesystem::path& exe);

// The program run without one of its modules: a copy of FRAMEWICK_EXE alone
// in a folder of `root` (the build's modules lie beside the original).
struct ProgramAlone {
    explicit ProgramAlone(const std::filesystem::path& root);
    std::filesystem::path exe;
    // Whether module `part` ("media", "network") is installed, where the
    // copy would find it after all.
    static bool installed(const std::string& part);
    // What a call answers when module `part` is found neither beside the
    // copy nor installed.
    std::string missing(const std::string& part) const;
};

}  // namespace fw::test
