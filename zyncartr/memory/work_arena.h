/*
** The work arena: a chunked bump allocator for the many small records that live until
** the run ends (rule nodes, dictionary entries, trie nodes, child arrays, rule chains).
** Chunks of 32 MB come from the arena's own host pool; records are never freed one by
** one. work_setup also creates the run's work pool and the item dictionary record.
*/
#ifndef ZYNCARTR_MEMORY_WORK_ARENA_H
#define ZYNCARTR_MEMORY_WORK_ARENA_H

#include "../run_records.h"

#define ARENA_CHUNK_BYTES 33554432       /* 32 MB: size of an ordinary chunk            */
#define ARENA_MIN_CHUNK 1048576          /* 1 MB: no chunk is smaller                   */
#define ARENA_CAPACITY 2147483647        /* most bytes the arena may obtain in all      */
#define ARENA_RETRY_PERCENT 0.8          /* a refused block is retried at 80 %          */
#define WORK_POOL_BYTES 1048576          /* initial and increment size of the work pool */
#define WORK_POOL_FLAGS 0x4000
#define ARENA_POOL_FLAGS 0x4004

/* Ends the run when the arena cannot meet a request; does not return. */
typedef void (*overflow_fn)();

struct work_arena {
    int32_t chunk_count;     /* chunks obtained since the last reset                    */
    int64_t capacity;        /* most bytes the arena may obtain in all                  */
    int64_t total;           /* bytes obtained in all chunks since the last reset       */
    host_pool *pool;         /* the arena's own pool; null when none                    */
    uint8_t *cur;            /* next free byte of the current chunk; null: no chunk     */
    uint8_t *end;            /* first byte after the current chunk                      */
    overflow_fn on_overflow; /* called when a request cannot be met                     */
};

void work_setup(proc_options *opt, rule_set *rs);
int64_t arena_init(work_arena *a, int64_t request);
void arena_reset(work_arena *a);
int64_t arena_grow(work_arena *a, int64_t request);

/* Bump allocation, written in line at every call site: n is a multiple of 8. */
static inline void *arena_alloc(work_arena *a, int64_t n)
{
    uintptr_t p = (uintptr_t)a->cur;
    if (p + (uintptr_t)n > (uintptr_t)a->end) {
        if (arena_grow(a, n) < n) a->on_overflow();
        p = (uintptr_t)a->cur;
    }
    a->cur = (uint8_t *)(p + (uintptr_t)n);
    return (void *)p;
}

/* Rounds a record size up to the arena's 8-byte grain. */
static inline int64_t arena_round(int64_t n) { return (n + 7) & ~(int64_t)7; }

#endif
