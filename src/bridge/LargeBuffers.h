#pragma once
// Room for texts of many megabytes (a dropped document's event, a long reply).
#include <cstddef>
#include <string>

namespace fw {

// Reserves room for `capacity` bytes in `s`. Room of several megabytes is
// asked to be backed by 2 MB pages where the system offers them on request
// (Linux's transparent huge pages): a fresh buffer is otherwise touched in
// 4 KB pages, one fault each, which costs more than writing its bytes.
void reserveLarge(std::string& s, std::size_t capacity);

}  // namespace fw
