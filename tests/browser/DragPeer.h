#pragma once
// The other program of the drag tests (DragPeer.cpp); the browser test
// binary runs it when its first argument is --drag-source or --drop-target.
namespace fw::test {
int runDragPeer(int argc, char** argv);
}
