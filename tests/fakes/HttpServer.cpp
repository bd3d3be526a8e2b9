/*
 * Runs a Python server as a child process and builds loopback URLs from the ports it reports. The
 * constructor blocks until the child prints one line of JSON with its ports and certificate file.
 * The child's standard input stays open for the object's lifetime, and the destructor closes it
 * and then waits for the exit.
 */
#include "fakes/HttpServer.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "bridge/Json.h"

namespace fw::test {

HttpServer::HttpServer() {
    // The system's Python (the setup installs it) starts quicker than
    // wrappers found earlier in PATH.
    gchar* python = g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE) ? g_strdup("/usr/bin/python3")
                                                                              : g_find_program_in_path("python3");
    if (!python) throw std::runtime_error("python3 is needed for the network tests");
    std::string script = std::string(FRAMEWICK_TEST_SERVERS) + "/http_server.py";
    std::string folder = dir_.path().string();
    char* argv[] = {python, script.data(), folder.data(), nullptr};
    GPid pid;
    gint in, out;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for waitpid in the destructor.
    bool ok = g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &in,
                                       &out, nullptr, &error);
    g_free(python);
    if (!ok) {
        std::string m = error->message;
        g_error_free(error);
        throw std::runtime_error("the test server didn't start: " + m);
    }
    pid_ = pid;
    in_ = in;
    // The first line tells the ports.
    std::string line;
    // Reading byte by byte stops at the newline or when the child closes its output, so a child
    // that dies silently leaves the line empty.
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    ::close(out);
    if (line.empty()) throw std::runtime_error("the test server said nothing");
    Json info = Json::parse(line);
    httpsPort_ = info["https"];
    httpPort_ = info["http"];
    ca_ = info["ca"].get<std::string>();
}

HttpServer::~HttpServer() {
    // The end of its standard input ends the server.
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
        int status;
        // This must follow the close, or it would wait for a server that is still waiting for
        // input.
        waitpid(pid_, &status, 0);
    }
}

std::string HttpServer::https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
}

std::string HttpServer::http(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

}  // namespace fw::test
