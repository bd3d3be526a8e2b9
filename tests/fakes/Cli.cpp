#include "fakes/Cli.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace fw::test {

std::vector<std::string> CliResult::lines() const {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

namespace {

// The stand-in opener and the desktop's choice of it, in the folders that
// programEnvironment gives.
void installOpener(const std::filesystem::path& root) {
    const auto opener = root / "opener";
    if (std::filesystem::exists(opener)) return;
    std::filesystem::create_directories(root / "data" / "applications");
    std::filesystem::create_directories(root / "config");
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (root / "opened").string() << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::ofstream(root / "data" / "applications" / "framewick-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << opener.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\nNoDisplay=true\n";
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=framewick-test-opener.desktop\n"
           "x-scheme-handler/https=framewick-test-opener.desktop\ninode/directory=framewick-test-opener.desktop\n";
}

}  // namespace

std::vector<std::string> programEnvironment(const std::filesystem::path& root) {
    installOpener(root);
    gchar** env = g_get_environ();
    for (auto [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                             {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}})
        env = g_environ_setenv(env, name, (root / sub).c_str(), TRUE);
    env = g_environ_unsetenv(env, "FramewickDebug");
    std::vector<std::string> out;
    for (gchar** e = env; *e; ++e) out.emplace_back(*e);
    g_strfreev(env);
    return out;
}

CliResult runCli(const std::vector<std::string>& args, const std::filesystem::path& root, const std::string& input) {
    return runProgram(FRAMEWICK_EXE, args, root, input);
}

CliResult runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& root, const std::string& input) {
    std::vector<std::string> argvS{exe.string()};
    argvS.insert(argvS.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvS) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envS = programEnvironment(root);
    std::vector<char*> env;
    for (auto& e : envS) env.push_back(e.data());
    env.push_back(nullptr);

    GPid pid;
    gint in, out, err;
    CliResult r;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), env.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                  &in, &out, &err, &error)) {
        r.err = error->message;
        g_error_free(error);
        return r;
    }
    // Feed input from a thread-free loop: write all, close, then read both pipes.
    GIOChannel* ich = g_io_channel_unix_new(in);
    g_io_channel_set_encoding(ich, nullptr, nullptr);
    gsize written = 0;
    if (!input.empty()) g_io_channel_write_chars(ich, input.data(), input.size(), &written, nullptr);
    g_io_channel_shutdown(ich, TRUE, nullptr);
    g_io_channel_unref(ich);
    auto slurp = [](gint fd) {
        std::string s;
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, n);
        close(fd);
        return s;
    };
    r.out = slurp(out);
    r.err = slurp(err);
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string neededLibraries(const std::filesystem::path& exe) {
    std::string all;
    FILE* pipe = ::popen(("readelf -d '" + exe.string() + "'").c_str(), "r");
    if (!pipe) return all;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) all.append(buf, n);
    if (::pclose(pipe) != 0) return {};
    std::string needed;
    for (std::size_t at = 0, end; at < all.size(); at = end + 1) {
        end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        std::string_view line(all.data() + at, end - at);
        if (line.find("(NEEDED)") != std::string_view::npos) needed.append(line).append("\n");
    }
    return needed;
}

ProgramAlone::ProgramAlone(const std::filesystem::path& root) : exe(root / "app" / "framewick") {
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(FRAMEWICK_EXE, exe);
}

bool ProgramAlone::installed(const std::string& part) {
    return std::filesystem::exists(std::filesystem::path(FRAMEWICK_INSTALLED_MODULES) / ("libframewick-" + part + ".so"));
}

std::string ProgramAlone::missing(const std::string& part) const {
    return "The " + part + " part of Framewick isn't installed: there is no libframewick-" + part + ".so in \u201c" +
           exe.parent_path().string() + "\u201d or \u201c" + FRAMEWICK_INSTALLED_MODULES + "\u201d.";
}

}  // namespace fw::test
