#pragma once
// The entry point of a module: a part of the program built as a shared
// library of its own (libframewick-NAME.so) and loaded the first time it is
// needed (app/Module.h loads them).
//
// A module exports one C entry point, `framewick_NAME_module`, of type
// ModuleEntry: given the loader's build stamp it returns the module's
// interface object (one with static lifetime), or null when the module was
// built for another program. The interface is an abstract C++ class that the
// module's own folder declares and the loader includes.
#include <string_view>

namespace fw::platform {

using ModuleEntry = void* (*)(const char* stamp);

}  // namespace fw::platform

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

// Defines a module's entry point for its interface object `object`.
#define FRAMEWICK_MODULE(name, object)                                                                   \
    extern "C" __attribute__((visibility("default"))) void* framewick_##name##_module(const char* stamp) { \
        return stamp && std::string_view(FRAMEWICK_MODULE_STAMP_TEXT) == stamp ? static_cast<void*>(&(object)) \
                                                                                : nullptr;                   \
    }
