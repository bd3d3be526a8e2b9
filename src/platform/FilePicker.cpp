/*
 * Keeps one process-wide picker pointer, null until installed and never deleted here.
 */
#include "platform/FilePicker.h"

namespace fw::platform {
namespace {
FilePicker* current = nullptr;
}

FilePicker* FilePicker::installed() { return current; }
void FilePicker::install(FilePicker* picker) { current = picker; }

}  // namespace fw::platform
