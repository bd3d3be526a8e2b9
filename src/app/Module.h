#pragma once
// Modules: parts of the program that need heavy libraries (GTK and WebKitGTK
// for the panel window, FFmpeg for the media calls) live in shared libraries of their own,
// libframewick-NAME.so, and are loaded the first time they are needed, so
// commands that never use them start without those libraries.
//
// A module defines its entry point with platform/ModuleEntry.h; its interface
// is an abstract C++ class both sides include (for the media calls:
// media/MediaModule.h). The module's own code calls back into the program's
// (the bridge, the subsystems), which the executable exports for it.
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
#include "platform/ModuleEntry.h"

namespace fw::app {

using platform::ModuleEntry;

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
