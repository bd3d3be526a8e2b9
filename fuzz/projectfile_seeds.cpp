// Writes the seed inputs for projectfile_fuzz into the folder given as
// argument: small FCPXML documents, good and bad. The first byte of each is
// where the fuzz target cuts the rest in two.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: projectfile_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // The cut goes out as one raw byte before the text. The target takes it modulo the text's
    // length plus one, so a cut larger than the text still lands inside it or at its end.
    auto put = [&](const std::string& name, char cut, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << cut << text;
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n";
    // The first line of the head is 39 bytes with its line feed, so a cut at 40 parts the
    // DOCTYPE's "<" from the rest.
    put("library", 40, head + R"(<fcpxml version="1.10">
<resources>
  <format id="r1" name="FFVideoFormat1080p25" frameDuration="100/2500s" width="1920" height="1080"/>
  <format id="r2" frameDuration="1001/30000s"/>
  <asset id="a1" name="Clip" start="0s" duration="30s" hasVideo="1" format="r1"><media-rep kind="original-media" src="file:///m/c.mov"/></asset>
</resources>
<library location="file:///home/ed/Movies/My%20Trip.fcpbundle/">
  <event name="Day &amp; Night" uid="E-1">
    <project name="Cut 1" uid="P-1" modDate="2026-01-01 10:00:00 +0000">
      <sequence format="r1" duration="60s" tcStart="3600s" tcFormat="NDF">
        <spine><asset-clip ref="a1" offset="3600s" name="Clip" duration="10s" start="0s"/><gap offset="3610s" duration="50s"/></spine>
      </sequence>
    </project>
    <project name="Cut 2"><sequence format="r2" duration="900900/30000s" tcStart="0s" tcFormat="DF"/></project>
  </event>
</library>
</fcpxml>
)");
    // The sequence names format f before the resources define it, so its frame duration can't be
    // looked up when the sequence is read.
    put("formats-after", 7, R"(<fcpxml><event name="E"><project name="P"><sequence format="f" duration="1/25s"/></project></event>
<resources><format id="f" frameDuration="1/1000s"/><format id="g" frameDuration="10s"/></resources></fcpxml>)");
    // Byte 100 falls between "<project " and its name attribute. One project sits below elements
    // of other names, the other outside any library or event.
    put("nested", 100, "<fcpxml><library location=\"file:///a/%E6%97%85.fcpbundle\"><folder><event name=\"x\"><a><b><c>"
                       "<project name=\"Deep\"><x/><sequence/><sequence duration=\"1s\"/></project></c></b></a></event>"
                       "</folder></library><project name=\"Top\"><sequence tcStart=\"1000000s\"/></project></fcpxml>");
    // The largest signed 64-bit value over the largest signed 32-bit one, about 4.29 billion
    // seconds; cross-multiplying such a time needs more than 64 bits.
    put("bad-time", 20, "<fcpxml><project name=\"P\"><sequence duration=\"9223372036854775807/2147483647s\"/></project></fcpxml>");
    put("bad-frame", 20, "<fcpxml><resources><format id=\"f\" frameDuration=\"1/2147483647s\"/></resources></fcpxml>");
    // Decoded, the name would hold a slash, a NUL and a byte that is not UTF-8, which the target
    // checks for in a library's name.
    put("bad-library", 30, "<fcpxml><library location=\"file:///a/b%2Fc%00%FF.fcpbundle/\"><project><sequence/></project></library></fcpxml>");
    put("entity", 10, "<!DOCTYPE fcpxml [<!ENTITY e \"eee\"><!ENTITY % p \"x\">]><fcpxml><project name=\"&e;\"><sequence/></project></fcpxml>");
    put("attlist", 10, "<!DOCTYPE fcpxml [<!ATTLIST sequence tcFormat CDATA \"DF\"><!ELEMENT fcpxml ANY>]><fcpxml/>");
    put("no-sequence", 3, "<fcpxml><project name=\"Empty\"><spine/></project></fcpxml>");
    // The name reads "<A> & B" once its references are resolved, and the sequence in the CDATA is
    // text, not an element.
    put("markup", 50, "<fcpxml><!-- note --><?pi data?><project name=\"&lt;A&gt; &#38; &#x42;\"><![CDATA[<sequence>]]>"
                      "<n:sequence xmlns:n=\"urn:n\"/><sequence n:a=\"1\" xmlns:n=\"urn:n\"/></project></fcpxml>");
    put("not-fcpxml", 1, "<plist><project><sequence/></project></plist>");
    // With the root, 256 elements are open when the project starts, and none of them is closed.
    std::string deep = "<fcpxml>";
    for (int i = 0; i < 255; ++i) deep += "<e>";
    put("deep", 0, deep + "<project><sequence/></project>");
    return 0;
}
