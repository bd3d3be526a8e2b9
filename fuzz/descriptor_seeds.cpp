// Writes the seed inputs for descriptor_fuzz into the folder given as argument.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "host/Descriptor.h"
#include "host/SequenceNames.h"

using namespace fw::host;

// Builds descriptors in memory and saves their encoded bytes under fixed names, so a second run
// overwrites the same files. The first four come ready encoded from the sequence specifier
// encoder, while the others are assembled by hand and go through flatten. Between them they feed
// both readers of the fuzz target, the general decoder and the specifier walk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: descriptor_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    put("chain-utxt", encodeSequenceSpecifier("Cut 1", "Day", "Show"));
    put("chain-text", encodeSequenceSpecifier("Caf\u00e9", "Day", "Deep", type::macText));
    put("chain-utf8", encodeSequenceSpecifier("P", "E\U0001F3AC", "Twice", type::utf8Text));
    put("chain-odd", encodeSequenceSpecifier("Odd", "E", "Hidden"));

    // Grows from the inside out: each pass puts the chain so far under "from" of a new record, so
    // ten specifiers end in one null.
    auto chain = Descriptor::scalar(type::null);
    for (int k = 0; k < 10; ++k)
        chain = Descriptor::record(type::objectSpecifier, {{fourCC("seld"), Descriptor::text("n")},
                                                           {fourCC("want"), Descriptor::typeCode(fourCC("fxev"))},
                                                           {fourCC("from"), chain}});
    put("chain-long", flatten(chain));

    // The data is three bytes, an odd length, and it is reused below as a list item, a record
    // field and inside a nested list.
    auto odd = Descriptor::scalar(fourCC("long"), "abc");
    auto record = Descriptor::record(type::record, {{fourCC("pnam"), Descriptor::text("x")}, {fourCC("odd1"), odd}});
    put("list", flatten(Descriptor::list({odd, record, Descriptor::list({odd}), Descriptor::text("T", type::macText)})));
    // Puts the whole ten-level chain in a field beside an empty list, so deep nesting and zero
    // items meet in one record.
    put("record", flatten(Descriptor::record(type::record, {{fourCC("kobj"), chain}, {fourCC("list"), Descriptor::list({})}})));
    put("scalar", flatten(Descriptor::text("sequenceChanged")));
    return 0;
}
