#pragma once
// What the machine offers to work on many megabytes at once: large pages for
// fresh memory, wide vector instructions.
#include <cstddef>

namespace fw::platform {

// Asks the system to back the untouched memory [p, p + n) with large pages
// where it can, so that writing it costs a few page faults instead of one per
// 4 KiB page. Only a hint: nothing changes where the system has no such pages,
// and small ranges are left alone.
void preferLargePages(void* p, std::size_t n) noexcept;

// True when the processor runs AVX2 instructions (x86-64 only); code built
// for them with __attribute__((target("avx2"))) may be called then.
bool hasAvx2() noexcept;

}  // namespace fw::platform
