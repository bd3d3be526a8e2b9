// Writes the seed inputs for envelope_fuzz into the folder given as argument (see
// MediaSeeds.h).
#include <iostream>

#include "MediaSeeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: envelope_seeds FOLDER\n";
        return 2;
    }
    // The first byte is where the stretch starts, a quarter second a step.
    fw::fuzz::writeMediaSeeds(argv[1], std::string(1, '\0'));
    return 0;
}
