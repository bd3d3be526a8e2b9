#pragma once
// The object specifier that Final Cut attaches to a sequence-change
// notification, read as the names of the open project, its event and library.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Files.h"

namespace fw::host {

// Decodes a flattened object specifier chain (project -> event -> library ->
// root) into "project", "event", "library" and, when exactly one library
// bundle of that name lies under the Movies folder, "library_url" (a file URL).
// Walks at most 8 specifiers. Nothing when the bytes do not decode or name
// nothing of interest.
std::optional<std::map<std::string, std::string>> specifier(std::string_view data, platform::Files& files);

// The Final Cut library bundle "<name>.fcpbundle" in the user's Movies folder
// (the parent of the product folder, which is created if missing) or at most
// three levels below it, outside hidden folders, packages and "Final Cut
// Backups" folders. Nothing unless exactly one is found.
std::optional<std::filesystem::path> libraryFile(std::string_view name, platform::Files& files);

// An absolute location as file URL text ("file:///..."), characters outside
// a URL path percent-encoded; a folder ends with "/".
std::string fileUrl(const std::filesystem::path& location, bool folder);

// The flattened specifier of project `project` in event `event` in library
// `library` (a chain of 'obj ' records ending at a null root), names as
// 'utxt' text, or as `textType` ('TEXT', 'utf8').
std::string encodeSequenceSpecifier(std::string_view project, std::string_view event, std::string_view library);
std::string encodeSequenceSpecifier(std::string_view project, std::string_view event, std::string_view library,
                                    std::uint32_t textType);

}  // namespace fw::host
