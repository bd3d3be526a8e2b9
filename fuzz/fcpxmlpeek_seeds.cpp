// Writes the seed inputs for fcpxmlpeek_fuzz into the folder given as
// argument: a few plain FCPXML documents and generated awkward ones.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "reference/PeekPatterns.h"

// Saves three handwritten documents, then forty from a random generator, each as plain text with
// no leading control byte. The generator starts from a fixed number and is passed along from
// document to document, so the order of the calls decides what each file holds.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fcpxmlpeek_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto put = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    };
    // Has an escaped escape: "A &amp;lt; B" decoded once is "A &lt; B", not "A < B".
    put("project", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <library location="file:///Users/ed/Movies/Trip.fcpbundle/">
    <event name="Day 1">
      <project name="Cut &amp; more">
        <sequence><spine>
          <asset-clip ref="r2" name="A &amp;lt; B"/><clip name="C"/><mc-clip name="M"/>
          <ref-clip name="R"/><sync-clip name="S"><asset-clip name="inner"/></sync-clip>
        </spine></sequence>
      </project>
    </event>
  </library>
</fcpxml>
)");
    // Line breaks, a tab, a no-break space, a line separator and a combining accent stand where a
    // plain space or a name's end is expected.
    put("lines", "<fcpxml\n  version=\"1.10\"\n  >\n<event\n\tname=\"E\u00A0\"\u2028/><clip\u00A0name=\"x\"/><clip\u0301 name=\"y\"/>");
    // The quote after open is missing, so the next one closes the value, which becomes
    // "open><event name=".
    put("unclosed", "<library name=\"L\"><clip name=\"open><event name=\"e\"/>");
    std::mt19937_64 rng(7);
    for (int i = 0; i < 40; ++i) {
        std::string doc = fw::test::randomDocument(rng);
        // Even numbers keep the document as generated, odd ones get it mutated.
        put("generated-" + std::to_string(i), i % 2 ? fw::test::mutated(doc, rng) : doc);
    }
    return 0;
}
