// The monotonic clock, the time base of time-outs, timers and intervals: it
// does not jump when the wall clock is set. Counted from an unspecified
// start (the system's boot on Linux).
#pragma once

#include <time.h>

#include <cstdint>

namespace monotonic {

inline int64_t now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline int64_t now_us() { return now_ns() / 1000; }
inline int64_t now_ms() { return now_ns() / 1000000; }

} // namespace monotonic
