// Writes the seed inputs for sfnt_fuzz into the folder given as argument: the
// start of installed font files (a TrueType font, a collection, a CFF and a
// variable font where present) and a few made by hand. The first byte of each
// is the face number.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: sfnt_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto put = [&](const std::string& name, char face, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << face << bytes;
    };
    const char* installed[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/truetype/inter-vf/Inter.var.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed-Bold.ttf",
    };
    int n = 0;
    for (const char* path : installed) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::string head(4000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        put("installed" + std::to_string(n), static_cast<char>(n % 2), head);
        ++n;
    }
    // One table, one past the end, one cut; a collection naming a face far away.
    std::string plain("\x00\x01\x00\x00\x00\x02\x00\x20\x00\x01\x00\x00", 12);
    plain += std::string("head\x00\x00\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x36", 16);
    plain += std::string("hmtx\x00\x00\x00\x00\x00\x00\x00\x40\x00\x01\x00\x00", 16);
    plain.resize(0x70, 'x');
    put("plain", 0, plain);
    put("collection", 1, std::string("ttcf\x00\x01\x00\x00\x00\x00\x00\x02\x00\x00\x00\x14\xff\xff\xff\xf0", 20) + plain);
    return 0;
}
