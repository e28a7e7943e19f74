// Milliseconds of a clock that never goes back, for timeouts and quiet times.
#pragma once

#include <ctime>

inline long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
