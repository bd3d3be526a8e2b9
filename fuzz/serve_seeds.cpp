// Writes the seed inputs for serve_fuzz into the folder given as argument:
// lines of every kind `serve` reads. The first byte is the size of pieces.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: serve_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::string seeds[] = {
        "\x07{\"id\":1,\"fn\":\"app\"}\n{\"id\":2,\"host\":\"play\"}\n",
        "\x01{\"id\":123456789012345678901234567890,\"fn\":\"exists\",\"args\":{\"path\":1e400}}\n\n",
        "\x03{\"id\":-0.0,\"fn\":\"app\"}\r\nnot json\n{\"id\":\"\\u0069\",\"\\u0069d\":[1,{\"id\":2}]}",
        "\x10{\"id\":" + std::string(300, '[') + std::string(300, ']') + "}\n",
        "\x3f" + std::string(3000, 'x') + "\n{\"id\":\"\xff\"}\n",
    };
    int n = 0;
    for (const auto& s : seeds) std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary) << s;
    return 0;
}
