/*
 * Asks the kernel for huge pages under large buffers and reports whether the processor has AVX2,
 * probed once and then remembered.
 */
#include "platform/Machine.h"

#include <sys/mman.h>

#include <cstdint>

namespace fw::platform {

void preferLargePages(void* p, std::size_t n) noexcept {
    // Transparent huge pages cover whole, aligned 2 MiB runs.
    constexpr std::uintptr_t kHuge = 2 << 20;
    if (n < 2 * kHuge) return;
    // With p at 3 MiB and n of 4 MiB, this advises 4 to 6 MiB.
    auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

bool hasAvx2() noexcept {
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

}  // namespace fw::platform
