/*
** A timeline of a step scored in parts, for finding what is serial: with the
** environment variable ZYN_PARTS_TRACE set, each call writes one line to standard error
** (wall-clock microseconds, process id, what happened, a part number). Off by default.
*/
#ifndef ZYN_CORE_PARTS_TRACE_H
#define ZYN_CORE_PARTS_TRACE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zyn {

inline void parts_trace(const char *what, long part = -1)
{
    static const bool on = std::getenv("ZYN_PARTS_TRACE") != nullptr;
    if (!on) return;
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::fprintf(stderr, "trace %lld %d %s %ld\n", (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000, int(::getpid()),
                 what, part);
}

}  // namespace zyn

#endif
