// Writes the seed inputs for dtd_fuzz into the folder given as argument: a DTD,
// a NUL, a document. Small rules and documents that pass and fail, and DTDs
// whose entities name files, web addresses and FIFOs.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

// Joins DTD and document texts around one NUL byte and saves each pair as a numbered file. One
// small rule set serves the first five seeds, with a document that fits it and others that bend
// it. The rest bring their own DTDs, mostly paired with the same good document. File numbers
// follow the array order, so an entry put in the middle renames those after it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: dtd_seeds FOLDER\n";
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // These rules give documents several ways to fail: a required version, a fixed order of
    // children, unique ids, and a format reference that must match some id.
    const std::string rules =
        "<!ELEMENT fcpxml (resources?, library?)>\n<!ATTLIST fcpxml version CDATA #REQUIRED>\n"
        "<!ELEMENT resources (format | asset)*>\n<!ELEMENT format EMPTY>\n"
        "<!ATTLIST format id ID #REQUIRED name CDATA #IMPLIED>\n<!ELEMENT asset EMPTY>\n"
        "<!ATTLIST asset id ID #REQUIRED format IDREF #IMPLIED>\n<!ELEMENT library (event*)>\n"
        "<!ELEMENT event (#PCDATA | project)*>\n<!ATTLIST event name CDATA #IMPLIED>\n"
        "<!ELEMENT project EMPTY>\n<!ATTLIST project name CDATA #IMPLIED>\n";
    // Keeps every rule above: resources come before library, the asset's reference r1 is the id of
    // the format, and the event may mix text with a project.
    const std::string good =
        "<?xml version=\"1.0\"?>\n<fcpxml version=\"1.11\"><resources><format id=\"r1\"/>"
        "<asset id=\"a1\" format=\"r1\"/></resources><library><event name=\"D\">text<project/></event></library>"
        "</fcpxml>";
    // The NUL must be a char or a counted string, since a "\0" literal would append nothing and
    // leave the input without its separator. In seed-2 the version is missing and "nope" matches
    // no id. Seeds 5 to 7 declare outside resources, which would stop the fuzz run if libxml2
    // tried to open one.
    const std::string seeds[] = {
        rules + '\0' + good,
        rules + '\0' + "<fcpxml version=\"1.11\"><library><project/></library></fcpxml>",
        rules + '\0' + "<fcpxml><resources><asset id=\"a1\" format=\"nope\"/></resources></fcpxml>",
        rules + '\0' + "<library/>",
        rules + '\0' + "<!DOCTYPE fcpxml [<!ENTITY e \"<project/>\">]><fcpxml version=\"1\"><library><event>&e;&e;</event></library></fcpxml>",
        "<!ENTITY % l SYSTEM \"file:///etc/passwd\"><!ELEMENT fcpxml (%l;)>" + std::string(1, '\0') + good,
        "<!ENTITY % l SYSTEM \"http://127.0.0.1:9/x\">%l;" + std::string(1, '\0') + good,
        "<!ENTITY % l PUBLIC \"-//A//B\" \"rel.dtd\">%l;<!ENTITY s SYSTEM \"/tmp/fifo\">"
        "<!ATTLIST fcpxml a CDATA \"&s;\">" + std::string(1, '\0') + good,
        "<!ENTITY % i \"<!ELEMENT fcpxml ANY>\">%i;<!ENTITY % j '%i;'><![INCLUDE[<!ATTLIST fcpxml version CDATA #IMPLIED>]]>"
        "<![IGNORE[<!ELEMENT x ANY>]]>" + std::string(1, '\0') + good,
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!ELEMENT fcpxml ANY><!NOTATION n SYSTEM \"file:///x\">" +
            std::string(1, '\0') + "<fcpxml/>",
        "\xef\xbb\xbf<!ELEMENT fcpxml (a|b)+><!ELEMENT a EMPTY><!ELEMENT b (#PCDATA)>" + std::string(1, '\0') +
            "<fcpxml><a/><b>x</b><c/></fcpxml>",
    };
    int n = 0;
    // Streaming a std::string writes its full size, so the bytes after the NUL reach the file too.
    for (const auto& s : seeds) std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary) << s;
    return 0;
}
