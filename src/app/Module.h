#pragma once
// Modules: parts of the program that need heavy libraries (GTK and WebKitGTK
// for the panel window, FFmpeg for the media calls) live in shared libraries of their own,
// libframewick-NAME.so, and are loaded the first time they are needed, so
// commands that never use them start without those libraries.
//
// A module exports one C entry point, `framewick_NAME_module`, of type
// ModuleEntry: given the loader's build stamp it returns the module's
// interface object (one with static lifetime), or null when the module was
// built for another program. The interface is an abstract C++ class both sides
// include (for the panel: app/PanelModule.h). The module's own code calls back
// into the program's (the bridge, the subsystems), which the executable
// exports for it.
//
// Where modules are looked for: the program itself, when it exports the
// module's entry point (tests link modules' code directly); beside the
// executable (the build tree, a relocated install); then the installed module
// folder (<libdir>/framewick).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Fail.h"

namespace fw::app {

using ModuleEntry = void* (*)(const char* stamp);

// What the program and its modules must agree on: the version and build, and
// whether the sanitizers are built in. Each side compiles in its own copy; a
// module answers its entry point only for a stamp equal to its own.
#ifndef FRAMEWICK_MODULE_STAMP
#define FRAMEWICK_MODULE_STAMP "unversioned"
#endif
// A literal, not a variable: the module must compare against its own text,
// not a symbol the executable's copy would stand in for.
#ifdef __SANITIZE_ADDRESS__
#define FRAMEWICK_MODULE_STAMP_TEXT FRAMEWICK_MODULE_STAMP "+asan"
#else
#define FRAMEWICK_MODULE_STAMP_TEXT FRAMEWICK_MODULE_STAMP
#endif

// The interface of module `name` ("panel", "media"), loaded once per process and kept
// for its life. Null with `error` set to one sentence when the module is
// missing, cannot be loaded or belongs to another build.
void* loadModule(const std::string& name, std::string& error);

template <class Interface>
Interface* loadModule(const std::string& name, std::string& error) {
    return static_cast<Interface*>(loadModule(name, error));
}

// The interface of module `name`, loaded by the first use; throws Fail with
// loadModule's sentence when it can't be had.
template <class Interface>
Interface& requireModule(const std::string& name) {
    std::string error;
    auto* m = loadModule<Interface>(name, error);
    if (!m) throw Fail(error);
    return *m;
}

// The folders searched, in order.
std::vector<std::filesystem::path> moduleFolders();

}  // namespace fw::app

// Defines a module's entry point for its interface object `object`.
#define FRAMEWICK_MODULE(name, object)                                                                   \
    extern "C" __attribute__((visibility("default"))) void* framewick_##name##_module(const char* stamp) { \
        return stamp && std::string_view(FRAMEWICK_MODULE_STAMP_TEXT) == stamp ? static_cast<void*>(&(object)) \
                                                                                : nullptr;                   \
    }
