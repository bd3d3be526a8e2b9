// Writes the seed inputs for listener_fuzz into the folder given as argument:
// requests as browsers and other local clients send them, whole and cut off.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: listener_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::string seeds[] = {
        "GET /callback?code=c0de&state=st4te HTTP/1.1\r\nHost: 127.0.0.1:47841\r\nAccept: text/html\r\n\r\n",
        "GET /callback?state=nope&code=1 HTTP/1.1\r\n\r\n",
        "GET /%63allback?c%6Fde=%FF&state=st%34te#x HTTP/1.1\r\n",
        "GET   /callback?code=&state=st4te&&=v   HTTP/1.0\r\n",
        "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /callback?code=1&state=st4te HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
        "GET //evil/callback?code=1\nHost: x\r\n",
        "GET /caf\xFF\xC3 HTTP/1.1\r\n",
        "GET /callba",
        "",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello on the plain port
    };
    int n = 0;
    for (const auto& s : seeds) std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary) << s;
    return 0;
}
