/*
 * Prints labelled wall-clock milliseconds to standard error, if FWT was set at the first call.
 */
#pragma once
#include <cstdio>
#include <cstdlib>
#include <time.h>
inline void TRACE(const char* what) {
    static bool on = std::getenv("FWT") != nullptr;
    if (!on) return;
    timespec ts; clock_gettime(CLOCK_REALTIME, &ts);
    std::fprintf(stderr, "T %.1f %s\n", ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6, what);
}
