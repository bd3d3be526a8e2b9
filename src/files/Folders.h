#pragma once
// The product folder (Movies/Framewick), the private text folder, and the
// helpers that make file names from user text and the clock.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Files.h"

namespace fw::files {

// Movies/Framewick under the user's home, or its sub-folder `sub` (a relative
// folder path; empty, "." and ".." components are dropped so the result never
// leaves the product folder). Exists on return.
std::filesystem::path movies(platform::Files& files, std::string_view sub = {});

// The private text folder ("Framewick" under the application data folder). Exists on return.
std::filesystem::path ownFolder(platform::Files& files);

// The file `name` in the private text folder. Throws Fail "That name isn't
// allowed." unless the name is 1-80 of A-Z a-z 0-9 . _ - and does not start with ".".
std::filesystem::path ownFile(platform::Files& files, std::string_view name);
bool isOwnFileName(std::string_view name);

// A file-name-safe text of at most 60 characters, never empty.
std::string safe(std::string_view text);

// Milliseconds since 1970-01-01 UTC as decimal text.
std::string stamp(const platform::Clock& clock);

// Saves `bytes` in `folder` as "STEM.EXT", or, when that name is taken, as the
// first free of "STEM-2.EXT", "STEM-3.EXT" and so on: what is there already is
// never replaced, so callers saving under the same name at once each keep
// their own file. The bytes go to a passing file first and take their name
// complete. Answers the saved file; failures throw SystemError. May block.
std::filesystem::path saveNew(platform::Files& files, const std::filesystem::path& folder, std::string_view stem,
                              std::string_view extension, std::string_view bytes);

}  // namespace fw::files
