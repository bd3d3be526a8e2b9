// Writes the seed inputs for picture_fuzz into the folder given as argument:
// small pictures of every format read, at odd sizes (one pixel, long thin
// strips), made now by the ffmpeg tool, and progressive and CMYK JPEGs made
// by libjpeg-turbo.
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: picture_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int failures = 0;
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 1000}, {1000, 2}, {3, 3}, {5, 7}, {17, 2}};
    for (const char* ext : {"jpg", "png", "gif", "webp", "tiff", "bmp"}) {
        for (auto [w, h] : sizes) {
            auto file = dir / ("seed-" + std::to_string(w) + "x" + std::to_string(h) + "." + ext);
            std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x64:d=0.04,format=rgba -vf scale=" +
                                  std::to_string(w) + ":" + std::to_string(h) + " -frames:v 1 '" + file.string() +
                                  "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) ++failures;
        }
    }
    // Progressive (many scans), and four components.
    std::string pixels(9 * 5 * 4, '\x7f');
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 37);
    struct Kind { const char* name; int format, samp, flags; };
    const Kind kinds[] = {{"progressive.jpg", TJPF_RGBA, TJSAMP_420, TJFLAG_PROGRESSIVE},
                          {"progressive444.jpg", TJPF_RGBA, TJSAMP_444, TJFLAG_PROGRESSIVE},
                          {"cmyk.jpg", TJPF_CMYK, TJSAMP_444, 0},
                          {"grey.jpg", TJPF_RGBA, TJSAMP_GRAY, TJFLAG_PROGRESSIVE}};
    for (const auto& k : kinds) {
        tjhandle tj = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(tj, reinterpret_cast<unsigned char*>(pixels.data()), 9, 9 * 4, 5, k.format, &out, &size,
                        k.samp, 80, k.flags) == 0)
            std::ofstream(dir / ("seed-" + std::string(k.name)), std::ios::binary)
                .write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
        else
            ++failures;
        tjFree(out);
        tjDestroy(tj);
    }
    if (failures) std::cerr << "picture_seeds: " << failures << " seeds could not be made\n";
    return failures ? 1 : 0;
}
