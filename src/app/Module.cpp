#include "app/Module.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

namespace fw::app {

std::vector<std::filesystem::path> moduleFolders() {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // The build tree: beside the program.
        folders.push_back(exe.parent_path());
#ifdef FRAMEWICK_MODULE_SUBDIR
        // Installed under any prefix: <prefix>/bin/framewick and
        // <prefix>/<libdir>/framewick.
        folders.push_back(exe.parent_path().parent_path() / FRAMEWICK_MODULE_SUBDIR);
#endif
    }
#ifdef FRAMEWICK_MODULEDIR
    // Where the build was configured to install them.
    if (std::find(folders.begin(), folders.end(), FRAMEWICK_MODULEDIR) == folders.end())
        folders.emplace_back(FRAMEWICK_MODULEDIR);
#endif
    return folders;
}

void* loadModule(const std::string& name, std::string& error) {
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(name); it != loaded.end()) return it->second;

    const std::string symbol = "framewick_" + name + "_module";
    // A module whose code is linked into the program itself (as the tests
    // link it, exporting the entry point) needs no file.
    if (auto linked = reinterpret_cast<ModuleEntry>(dlsym(RTLD_DEFAULT, symbol.c_str()))) {
        if (void* object = linked(FRAMEWICK_MODULE_STAMP_TEXT)) {
            loaded.emplace(name, object);
            return object;
        }
    }

    const std::string file = "libframewick-" + name + ".so";
    const auto folders = moduleFolders();
    std::filesystem::path found;
    std::error_code ec;
    for (const auto& folder : folders) {
        if (std::filesystem::is_regular_file(folder / file, ec)) {
            found = folder / file;
            break;
        }
    }
    if (found.empty()) {
        std::string where;
        for (std::size_t i = 0; i < folders.size(); ++i)
            where += std::string(i == 0 ? "" : i + 1 == folders.size() ? " or " : ", ") + "\u201c" + folders[i].string() +
                     "\u201d";
        error = "The " + name + " part of Framewick isn't installed: there is no " + file + " in " + where + ".";
        return nullptr;
    }
    // Kept open for the life of the process; everything is bound now, so a
    // module that doesn't fit this program says so here, not at a later call.
    void* handle = dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "Couldn't load \u201c" + found.string() + "\u201d: " + (why ? why : "unknown error") + ".";
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, symbol.c_str()));
    void* object = entry ? entry(FRAMEWICK_MODULE_STAMP_TEXT) : nullptr;
    if (!object) {
        error = "\u201c" + found.string() + "\u201d belongs to another build of Framewick.";
        dlclose(handle);
        return nullptr;
    }
    loaded.emplace(name, object);
    return object;
}

}  // namespace fw::app
