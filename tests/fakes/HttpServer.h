#pragma once
// The loopback HTTPS/HTTP test server (tests/servers/http_server.py), started
// for one test with a certificate authority of its own.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "fakes/Fakes.h"

namespace fw::test {

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "https://127.0.0.1:PORT" + path, and the same over plain http.
    std::string https(const std::string& path) const;
    std::string http(const std::string& path) const;
    // The PEM file of the server's certificate authority.
    const std::filesystem::path& authority() const { return ca_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int in_ = -1;
    int httpsPort_ = 0, httpPort_ = 0;
    std::filesystem::path ca_;
};

}  // namespace fw::test
