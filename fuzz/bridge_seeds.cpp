// Writes the seed inputs for bridge_fuzz into the folder given as argument:
// a few whole bodies, and each call with arguments of the shapes it reads.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/Wiring.h"

// Builds byte strings in the layout the fuzz target takes apart and saves each in its own numbered
// file. Bodies come first, then the call table is crossed with the argument texts. A call is
// stored by its index, so a reordered table gives old seeds another call.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bridge_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int n = 0;
    auto put = [&](const std::string& bytes) { std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary) << bytes; };
    // The leading zero byte is even, which marks a whole body. It is built by count because a "\0"
    // literal would add nothing.
    for (const char* body : {R"({"fn":"app"})", R"({"fn":"exists","args":{"path":"/"}})", R"("text")",
                             R"({"fn":7})", R"({"fn":"saveText","args":{"name":"a.txt","text":"x"}})"})
        put(std::string(1, '\0') + body);
    const char* args[] = {
        "{}",
        R"({"path":"a.txt","name":"a.txt","text":"hello","sec":1.5,"max_side":64})",
        R"({"url":"https://127.0.0.1/x","method":"POST","headers":{"a":"b"},"body":"x","folder":"Downloads"})",
        R"({"xml":"<fcpxml version=\"1.11\"><project name=\"p\"/></fcpxml>","name":"n"})",
        R"({"ports":[47841,47842],"state":"s","font":"DejaVu Sans","face":"Bold","b64":"iVBORw0KGgo=","ext":"png"})",
        R"({"kinds":["mov","png"],"payload":"cGF5","sig":"c2ln","key":"a2V5","x":1,"y":2})",
    };
    auto calls = fw::app::callTable();
    // Byte 1 is odd, so the index byte and the arguments follow. After five bodies, call 2 with
    // the third of six texts is seed-19 (5 + 2 * 6 + 2).
    for (std::size_t i = 0; i < calls.size(); ++i)
        for (const char* a : args) put(std::string(1, '\1') + static_cast<char>(i) + a);
    return 0;
}
