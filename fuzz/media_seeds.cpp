// Writes the seed inputs for media_fuzz into the folder given as argument (see
// MediaSeeds.h).
#include <iostream>

#include "MediaSeeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: media_seeds FOLDER\n";
        return 2;
    }
    fw::fuzz::writeMediaSeeds(argv[1], "");
    return 0;
}
