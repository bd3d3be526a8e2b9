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

}  // namespace fw::files
