#include "files/Folders.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>

#include "bridge/Fail.h"

namespace fw::files {

std::filesystem::path movies(platform::Files& files, std::string_view sub) {
    auto dir = files.home() / "Movies" / "Framewick";
    std::size_t start = 0;
    while (start <= sub.size()) {
        std::size_t slash = sub.find('/', start);
        if (slash == std::string_view::npos) slash = sub.size();
        auto part = sub.substr(start, slash - start);
        if (!part.empty() && part != "." && part != "..") dir /= std::string(part);
        start = slash + 1;
    }
    files.createDirectories(dir);
    return dir;
}

std::filesystem::path ownFolder(platform::Files& files) {
    auto dir = files.appSupport() / "Framewick";
    files.createDirectories(dir, /*privateMode=*/true);
    return dir;
}

bool isOwnFileName(std::string_view name) {
    if (name.empty() || name.size() > 80 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::filesystem::path ownFile(platform::Files& files, std::string_view name) {
    if (!isOwnFileName(name)) throw Fail("That name isn't allowed.");
    return ownFolder(files) / std::string(name);
}

std::string safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (char ch : text) {
        bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                    ch == '.' || ch == '_' || ch == ' ' || ch == '-';
        // Every byte of a multi-byte character is outside the set, so a run of
        // bytes is a run of characters: each run becomes one "-".
        if (keep) {
            out += ch;
            inRun = false;
        } else if (!inRun) {
            out += '-';
            inRun = true;
        }
    }
    auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return "take";
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out.size() > 60) out.resize(60);
    return out;
}

std::string stamp(const platform::Clock& clock) {
    return std::to_string(static_cast<std::int64_t>(std::trunc(clock.unixSeconds() * 1000.0)));
}

std::filesystem::path saveNew(platform::Files& files, const std::filesystem::path& folder, std::string_view stem,
                              std::string_view extension, std::string_view bytes) {
    // A passing name no other save uses: this process's id and a count.
    static std::atomic<std::uint64_t> saves{0};
    const auto passing = folder / (".framewick-save-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(saves.fetch_add(1)) + ".part");
    files.writeAtomic(passing, bytes);
    // A thousand saves under one name in one millisecond is more than any
    // page makes; past that the failure is reported rather than searched on.
    constexpr int kTries = 1000;
    for (int n = 1;; ++n) {
        const std::string name = std::string(stem) + (n == 1 ? "" : "-" + std::to_string(n)) + "." + std::string(extension);
        const auto target = folder / name;
        try {
            files.moveNew(passing, target);
            return target;
        } catch (...) {
            // A taken name moves on to the next one; any other failure stands.
            if (n < kTries && files.exists(target) && files.exists(passing)) continue;
            files.remove(passing);
            throw;
        }
    }
}

}  // namespace fw::files
