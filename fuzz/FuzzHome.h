#pragma once
// A throwaway home folder for the fuzz programs: a Movies folder with a few
// library bundles (one findable, one duplicated, one in a backups folder), and
// the file services the specifier walk needs, over std::filesystem.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Files.h"

namespace fw::fuzz {

class FuzzFiles final : public platform::Files {
public:
    explicit FuzzFiles(Path home) : home_(std::move(home)) {}
    Path home() const override { return home_; }
    Path appSupport() override { return home_ / ".local" / "share"; }
    void createDirectories(const Path& dir, bool) override {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) throw platform::SystemError(ec.message());
    }
    void writeAtomic(const Path& file, std::string_view bytes, bool) override {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    Contents readFile(const Path&, std::uint64_t) const override { return {}; }
    Contents readPieces(const Path&, std::size_t, const std::function<void(std::string_view)>&) const override {
        return {};
    }
    std::unique_ptr<platform::FileReader> openReader(const Path&, Contents&) const override { return nullptr; }
    bool exists(const Path& item) const noexcept override {
        std::error_code ec;
        return std::filesystem::exists(item, ec);
    }
    void moveNew(const Path&, const Path&) override { throw platform::SystemError("No moves here."); }
    bool remove(const Path&) noexcept override { return false; }
    bool createNewDirectory(const Path&) override { throw platform::SystemError("No new folders here."); }
    Copied copyFile(const Path&, const Path&) override { throw platform::SystemError("No copies here."); }

private:
    Path home_;
};

// Makes the home afresh in "fuzz-home" beside the program (so a crashed run
// leaves nothing behind elsewhere).
inline FuzzFiles& fuzzHome() {
    static FuzzFiles* files = [] {
        auto root = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fuzz-home";
        std::filesystem::remove_all(root);
        auto movies = root / "Movies";
        for (const char* bundle : {"Show.fcpbundle", "a/b/Deep.fcpbundle", "x/Twice.fcpbundle", "y/Twice.fcpbundle",
                                   "Final Cut Backups/Show.fcpbundle", "a/b/c/Hidden.fcpbundle"})
            std::filesystem::create_directories(movies / bundle);
        std::filesystem::create_directory_symlink(movies, movies / "a" / "up");
        return new FuzzFiles(root);
    }();
    return *files;
}

}  // namespace fw::fuzz
