#pragma once
// What the simulated Final Cut opens: the projects of an FCPXML document with
// their sequence format and times, and the event and library around each.
//
// The document is read as a stream (libxml2's SAX2 push parser) and only what
// the host needs is kept, so memory does not grow with the file's size. The
// parser loads nothing from outside (no network, no external DTD or entity),
// and a document that declares entities, elements or attributes of its own is
// refused: FCPXML never needs them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MediaTime.h"

namespace fw::sim {

struct ContainerModel {
    std::string name;
    std::string uid;
    std::string url;  // libraries: their location as absolute URL text, or ""
};

struct ProjectModel {
    std::string name;
    std::string uid;
    platform::MediaTime start = platform::MediaTime::zero();
    platform::MediaTime duration = platform::MediaTime::zero();
    platform::MediaTime frameDuration;  // invalid when the format gives none
    int timecodeFormat = 0;             // 1: drop-frame
    std::optional<ContainerModel> event;
    std::optional<ContainerModel> library;
};

struct HostModel {
    std::vector<ProjectModel> projects;  // document order; never empty when loaded
};

// A project file that cannot be used; `what()` is one sentence for the user.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a project file may hold. A file beyond any of these is refused with a
// sentence that names the limit.
inline constexpr std::uint64_t kMaxProjectFileBytes = 83'886'080;  // "80 MB"
inline constexpr std::int64_t kMaxTimeSeconds = 1'000'000;         // any time kept
inline constexpr std::int32_t kMinFrameDurationDivisor = 1000;     // frame durations from 1/1000 s
inline constexpr std::int64_t kMaxFrameDurationSeconds = 10;       // ... to 10 s
inline constexpr int kMaxDepth = 256;                 // nested elements: libxml2's tree limit, kept by the reader
inline constexpr int kMaxAttributes = 256;            // attributes of one element
inline constexpr int kMaxNamespaces = 64;             // namespace declarations in the whole document
inline constexpr std::size_t kMaxNames = 10'000;      // different element, attribute and other names
inline constexpr std::size_t kMaxProjects = 10'000;
inline constexpr std::size_t kMaxFormats = 10'000;
inline constexpr std::size_t kMaxNameBytes = 1024;      // project and event names and uids
inline constexpr std::size_t kMaxLocationBytes = 4096;  // library locations
// libxml2's own limits without XML_PARSE_HUGE: one piece of markup (a tag with
// its attributes, a comment, ...) and one name.
inline constexpr std::size_t kMaxMarkupBytes = 10'000'000;  // "10 MB"
inline constexpr std::size_t kMaxNameChars = 50'000;

// Reads the projects of the FCPXML file `file`: a regular file (after links),
// at most kMaxProjectFileBytes, opened without blocking and read in pieces.
HostModel readProjectFile(const std::filesystem::path& file);

// The same for a document in memory; `fileName` names it in sentences. The
// text goes through the parser in the same pieces as a file's.
HostModel readProjectText(std::string_view text, std::string_view fileName = "project.fcpxml");

// The streaming reader behind both: feed the document in pieces of any size,
// then finish. Either throws LoadError with the first fault found; after a
// throw the parser is spent.
class ProjectParser {
public:
    explicit ProjectParser(std::string fileName);
    ~ProjectParser();
    ProjectParser(const ProjectParser&) = delete;
    ProjectParser& operator=(const ProjectParser&) = delete;

    void feed(std::string_view bytes);
    HostModel finish();

    // The size of the pieces handed to libxml2 (and read from a file).
    static constexpr std::size_t kPieceBytes = 65536;

    struct State;  // the parser's own

private:
    std::unique_ptr<State> state_;
};

// An FCPXML time ("0s", "3600s", "1001/30000s") exactly: plain decimal digits
// N, or N/D with D from 1 to 2,147,483,647, and "s"; no sign, at most
// kMaxTimeSeconds. Nothing when the text is not one.
std::optional<platform::MediaTime> parseFcpxmlTime(std::string_view text);

}  // namespace fw::sim
