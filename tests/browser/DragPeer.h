#pragma once
// The other program of the drag tests; the browser test binary runs it when
// its first argument is --drag-source or --drop-target (a GTK program,
// DragPeer.cpp) or --xdnd-source TYPE FILE (plain Xlib, XdndSource.cpp).
#include <string>

namespace fw::test {
int runDragPeer(int argc, char** argv);
int runXdndSource(const std::string& type, const std::string& file);
}  // namespace fw::test
