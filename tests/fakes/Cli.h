#pragma once
// Runs the real `framewick` executable with a temporary home and data folders.
#include <filesystem>
#include <string>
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
