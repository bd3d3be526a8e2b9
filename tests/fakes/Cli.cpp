#include "fakes/Cli.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace fw::test {

namespace {

// The environment of programs the tests run (programEnvironment) with
// `extra` (NAME=VALUE) on top.
std::vector<std::string> environmentFor(const std::filesystem::path& root, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> out = programEnvironment(root);
    for (const auto& e : extra) {
        // The "=" is part of what is compared, so an extra "HOME=/x" replaces "HOME=/root/home"
        // but leaves an entry such as "HOMEPAGE=y" alone. An extra without "=" sets that variable
        // to an empty value.
        auto name = e.substr(0, e.find('=')) + "=";
        std::erase_if(out, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
        out.push_back(e.find('=') == std::string::npos ? name : e);
    }
    return out;
}

// The result points into the strings of `words`, so `words` must outlive it and stay unchanged
// while it is in use. The closing null is how exec and GLib find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// A final line break adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b". Empty output gives no lines.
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
    // Each start of a program comes through here, so a root that already has the opener is left as
    // it is.
    if (std::filesystem::exists(opener)) return;
    std::filesystem::create_directories(root / "data" / "applications");
    std::filesystem::create_directories(root / "config");
    // The script appends one line per argument, so links opened by several runs in the same root
    // gather in one file. The temporary stream is closed at the end of the statement, so the
    // script is complete before it is made executable.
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
    // g_environ_setenv takes over the list it is given and may move it, so its result has to
    // replace `env` each time.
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
    auto argv = pointers(argvS);
    auto envS = environmentFor(root);
    auto env = pointers(envS);

    GPid pid;
    gint in, out, err;
    CliResult r;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would not leave the child to be waited for, and
    // waitpid below could not get its status.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), env.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                  &in, &out, &err, &error)) {
        // A program that can't be started leaves `status` at -1, with GLib's message in place of
        // its standard error.
        r.err = error->message;
        g_error_free(error);
        return r;
    }
    // Feed input from a thread-free loop: write all, close, then read both pipes.
    GIOChannel* ich = g_io_channel_unix_new(in);
    // A null encoding makes the channel pass bytes through unchanged; by default it expects UTF-8.
    g_io_channel_set_encoding(ich, nullptr, nullptr);
    gsize written = 0;
    if (!input.empty()) g_io_channel_write_chars(ich, input.data(), input.size(), &written, nullptr);
    // Flushes what the channel still buffers and closes the pipe, which is how the program sees
    // the end of its input.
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
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The object's address in the file name keeps the error files of processes alive at the same time
// in one root apart. Arguments and environment are laid out before the fork, because the child
// must not allocate memory.
CliProcess::CliProcess(const std::vector<std::string>& args, const std::filesystem::path& root, Setup setup)
    : errors_(root / ("stderr-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt")) {
    std::vector<std::string> argvS{FRAMEWICK_EXE};
    argvS.insert(argvS.end(), args.begin(), args.end());
    auto argv = pointers(argvS);
    auto envS = environmentFor(root, setup.env);
    auto env = pointers(envS);
    int in[2], out[2];
    // Close-on-exec keeps the test's own pipe ends out of the program. If it inherited the writing
    // end of its input, it would never see that input end. The copies that dup2 makes as 0, 1 and
    // 2 don't carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    int err = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) throw std::runtime_error("open " + errors_.string());
    struct rlimit limit {};
    if (setup.fileSizeLimit) limit.rlim_cur = limit.rlim_max = *setup.fileSizeLimit;
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec.
        if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        // Set in the child, so the limit holds for the program and not for the test.
        if (setup.fileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), env.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err);
    // The destructor doesn't run when the constructor throws, so the remaining pipe ends are
    // closed by hand.
    if (pid_ < 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error("fork");
    }
    in_ = in[1];
    out_ = out[0];
}

CliProcess::~CliProcess() {
    // A status already held means wait() has reaped the process, and its pid may by now belong to
    // another one. Otherwise it is killed and reaped here, so no zombie stays behind.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeInput();
    closeOutput();
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(errors_, ec);
}

bool CliProcess::send(std::string_view line) {
    std::string all = std::string(line) + "\n";
    // A process that has gone answers EPIPE, not a signal that ends the test.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    std::string_view rest = all;
    // A pipe may take only part of the line, so writing goes on with the rest. Any error but an
    // interruption ends the loop with something left over, which makes the answer false; that
    // includes a call after closeInput.
    while (!rest.empty()) {
        ssize_t n = ::write(in_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // A SIGPIPE raised here is taken back before it is let through.
    struct timespec now {};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rest.empty();
}

// One read may bring several lines or part of one. After "a\nb\nc" arrives, two calls give "a" and
// "b", and "c" waits in `buffered_` for its line break. Buffered lines are given out before the
// deadline or the pipe is looked at, so they can still be had after closeOutput.
std::optional<std::string> CliProcess::readLine(std::chrono::seconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        // Worked out anew each round, so interruptions and partial lines don't extend the total
        // wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buf[65536];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the output has ended; a last piece without a line break stays in
        // `buffered_` and isn't returned.
        if (n <= 0) return std::nullopt;
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

void CliProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void CliProcess::closeOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

int CliProcess::wait() {
    // A process can be reaped only once, so later calls answer from the stored status. The input
    // isn't closed here: a program that runs until its input ends needs closeInput first.
    if (status_) return *status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid");
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
}

std::string CliProcess::errors() const {
    std::ifstream in(errors_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// Whether the descriptor that /proc describes in `fdinfo` is open for writing.
bool openForWriting(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    for (std::string line; std::getline(in, line);) {
        // The flags are in octal: 0100002 masked with O_ACCMODE leaves 2, O_RDWR, so the answer is
        // true. A descriptor closed in the meantime has no file to read and counts as not open for
        // writing.
        if (line.rfind("flags:", 0) == 0) return (std::stoul(line.substr(6), nullptr, 8) & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

}  // namespace

std::optional<WriteInProgress> WriteInProgress::find(pid_t pid, const std::vector<std::filesystem::path>& folders,
                                                     std::chrono::seconds within) {
    const std::string proc = "/proc/" + std::to_string(pid);
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        // The folders as the kernel names them, once they are there.
        std::vector<std::string> prefixes;
        std::error_code ec;
        // Links in /proc hold resolved paths, so symbolic links in the folders must be resolved
        // too, again each round because a folder may appear later. The closing "/" keeps "/t/a"
        // from matching "/t/ab/file".
        for (const auto& f : folders) prefixes.push_back(std::filesystem::weakly_canonical(f, ec).string() + "/");
        bool alive = false;
        for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
            // A process that has gone yields no entries, which ends the search before the time is
            // up.
            alive = true;
            char target[4096];
            ssize_t n = ::readlink(e.path().c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            std::string_view t(target, static_cast<std::size_t>(n));
            bool inside = false;
            for (const auto& p : prefixes) inside = inside || t.substr(0, p.size()) == p;
            if (!inside || !openForWriting(proc + "/fdinfo/" + e.path().filename().string())) continue;
            // Opening through the /proc link reaches the file itself, even when it has been
            // deleted or never had a name.
            int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            WriteInProgress held(fd);
            // A file still empty is closed again as `held` goes out of scope, and the next round
            // looks afresh.
            if (held.size() > 0) return held;
        }
        if (!alive) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
}

// The source is left with -1, so only one of the two objects closes the descriptor.
WriteInProgress::WriteInProgress(WriteInProgress&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WriteInProgress::~WriteInProgress() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t WriteInProgress::size() const {
    struct stat st {};
    // Asks the descriptor and not a path, so renaming or deleting the file doesn't matter. A
    // failure counts as 0 bytes.
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::filesystem::perms umaskNow() {
    // umask() can tell the mask only by setting a new one, which would briefly change it for all
    // threads; /proc merely shows it, in octal.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<std::filesystem::perms>(std::stoul(line.substr(6), nullptr, 8));
    return static_cast<std::filesystem::perms>(022);
}

std::string neededLibraries(const std::filesystem::path& exe) {
    std::string all;
    FILE* pipe = ::popen(("readelf -d '" + exe.string() + "'").c_str(), "r");
    if (!pipe) return all;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) all.append(buf, n);
    // pclose gives the command's exit status, so partial output of a failed readelf is dropped.
    if (::pclose(pipe) != 0) return {};
    std::string needed;
    for (std::size_t at = 0, end; at < all.size(); at = end + 1) {
        end = all.find('\n', at);
        // A last line without a line break still counts; `at` then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = all.size();
        std::string_view line(all.data() + at, end - at);
        if (line.find("(NEEDED)") != std::string_view::npos) needed.append(line).append("\n");
    }
    return needed;
}

ProgramAlone::ProgramAlone(const std::filesystem::path& root) : exe(root / "app" / "framewick") {
    std::filesystem::create_directories(exe.parent_path());
    // copy_file throws when the target exists, so each root can hold one such copy.
    std::filesystem::copy_file(FRAMEWICK_EXE, exe);
}

bool ProgramAlone::installed(const std::string& part) {
    return std::filesystem::exists(std::filesystem::path(FRAMEWICK_INSTALLED_MODULES) / ("libframewick-" + part + ".so"));
}

// With root "/t" the copy is /t/app/framewick, so the first folder named is "/t/app" and the
// second is FRAMEWICK_MODULE_SUBDIR under "/t".
std::string ProgramAlone::missing(const std::string& part) const {
    // Beside the program, under the prefix the program sits in, and where the
    // build installs them.
    return "The " + part + " part of Framewick isn't installed: there is no libframewick-" + part + ".so in \u201c" +
           exe.parent_path().string() + "\u201d, \u201c" +
           (exe.parent_path().parent_path() / FRAMEWICK_MODULE_SUBDIR).string() + "\u201d or \u201c" +
           FRAMEWICK_INSTALLED_MODULES + "\u201d.";
}

}  // namespace fw::test
