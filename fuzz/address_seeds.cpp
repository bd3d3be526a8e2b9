// Writes the seed inputs for address_fuzz into the folder given as argument:
// links of every kind the network calls see, some with a Location after a
// line feed.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: address_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::string seeds[] = {
        "https://example.com/a?b=c#d",
        "http://127.0.0.1:8080/callback?code=1",
        "http://127.1:80/",
        "http://2130706433/",
        "http://0x7f000001/",
        "http://0177.0.0.1/",
        "http://user:pw@127.0.0.1:99/x\n/elsewhere?q",
        "http://127.0.0.1/\n//127.1/x",
        "http://127.0.0.1/\nhttp://localhost:1/",
        "https://127.0.0.1/\nhttp://127.0.0.1/",
        "https://b\xc3\xbc" "cher.example/\n../up/%2e%2e/x",
        "http://[::ffff:127.0.0.1]/",
        "http://127.0.0.1%2f@example.com/",
        "HTTPS://EXAMPLE.COM/\n?only=query",
        "https://a.example/b/c\nHTTP://127.0.0.1./",
        // International names whose ASCII form spells an address.
        "https://\xc2\xad" "127.1/\n//\xc2\xad" "1/",
        "http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/",
    };
    int n = 0;
    for (const auto& s : seeds) std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary) << s;
    return 0;
}
