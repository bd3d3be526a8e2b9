// Each browser test runs in a process of its own (one web view, one timeout),
// with a home and XDG folders of its own so nothing touches the real ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

int main(int argc, char** argv) {
    auto tmpl = (std::filesystem::temp_directory_path() / "framewick-browser-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path root(tmpl);
    for (auto [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "home/.local/share"},
                             {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_CONFIG_HOME", "home/.config"}}) {
        std::filesystem::create_directories(root / sub);
        setenv(name, (root / sub).c_str(), 1);
    }
    // No shader cache left behind in the temporary home.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return status;
}
