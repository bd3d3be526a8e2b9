#pragma once
// Fresh memory of many megabytes, written once: a hint to the system.
#include <cstddef>

namespace fw::platform {

// Asks the system to back the untouched memory [p, p + n) with large pages
// where it can, so that writing it costs a few page faults instead of one per
// 4 KiB page. Only a hint: nothing changes where the system has no such pages,
// and small ranges are left alone.
void preferLargePages(void* p, std::size_t n) noexcept;

}  // namespace fw::platform
