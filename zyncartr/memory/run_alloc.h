/*
** Allocating or ending the run: memory from a host pool that the run cannot go on
** without. A refused request writes an error line naming what could not be had and
** ends the run with 1016 (host/run_end.h); the caller never sees a null pointer. Work
** arena records have the arena's own form of the same rule (arena_alloc).
*/
#ifndef ZYNCARTR_MEMORY_RUN_ALLOC_H
#define ZYNCARTR_MEMORY_RUN_ALLOC_H

#include "../host/host_binding.h"
#include "../host/run_end.h"

/* `bytes` from the pool with the pool flags (POOL_FLAGS_*), or the run ends naming
   `what`, a string literal: RUN_ALLOC(rs->pool, n, POOL_FLAGS_WORK, "the basket buffers"). */
static inline void *run_alloc(host_pool *pool, int64_t bytes, int32_t flags, const char *what, int32_t len)
{
    void *p = hs()->pool_alloc(pool, bytes, flags);
    if (p == nullptr) end_run_no_memory(what, len);
    return p;
}
#define RUN_ALLOC(pool, bytes, flags, what) run_alloc(pool, bytes, flags, what, (int32_t)sizeof(what) - 1)

#endif
