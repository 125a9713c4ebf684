/*
** The work set-up of a run and the work arena's chunk management. work_setup creates the
** run's work pool, the item dictionary record and the arena with its first 32 MB chunk;
** arena_grow obtains every further chunk. The bump allocation itself is arena_alloc in
** work_arena.h, written in line at each call site.
*/
#include "work_arena.h"
#include "../host/host_binding.h"
#include "run_alloc.h"

/* Largest int64 a float can be converted to without overflow (2^63 is exact in float). */
static const float k_float_int64_limit = 9223372036854775808.0f;

/* Truncates a float toward zero into int64; NaN gives 0 and out-of-range values clamp,
   so a wild memory figure can never produce an undefined conversion. */
static int64_t float_to_int64(float v)
{
    if (v != v) return 0;
    if (v >= k_float_int64_limit) return INT64_MAX;
    if (v <= -k_float_int64_limit) return INT64_MIN;
    return (int64_t)v;
}

/* The arena's overflow routine: a request the arena could not meet ends the run. */
static void arena_exhausted() { END_OUT_OF_MEMORY("a block of the work arena"); }

void work_setup(proc_options *opt, rule_set *rs)
{
    const host_services *svc = hs();
    int32_t st = svc->pool_create(&rs->pool, WORK_POOL_BYTES, WORK_POOL_BYTES, WORK_POOL_FLAGS, 1);
    if (st != 0) {
        rs->pool = nullptr;   /* the run's end must not destroy a pool that was never made */
        host_report(st);
        END_OUT_OF_MEMORY("the work pool of the run");
    }
    rs->no_rhs = (int16_t)opt->no_rhs;
    rs->top = opt->top;
    rs->rank_by = opt->rank_by;
    rs->write_unmatched = (int16_t)opt->include_all;

    item_dict *dict = (item_dict *)RUN_ALLOC(rs->pool, sizeof(item_dict), POOL_FLAGS_WORK_ZERO, "the item dictionary");
    rs->dict = dict;

    work_arena *a = (work_arena *)RUN_ALLOC(rs->pool, sizeof(work_arena), POOL_FLAGS_WORK_ZERO, "the work arena");
    __builtin_memset(a, 0, sizeof(work_arena));
    rs->arena = a;
    a->capacity = ARENA_CAPACITY;
    a->on_overflow = arena_exhausted;
    if (arena_init(a, ARENA_CHUNK_BYTES) == 0) END_OUT_OF_MEMORY("the first chunk of the work arena");

    dict->arena = a;
    dict->normalize = (uint32_t)opt->normalize;
    dict->levels = 0;
    dict->item_count = 0;
    dict->root = nullptr;
}

void arena_reset(work_arena *a)
{
    if (a->pool != nullptr) hs()->pool_destroy(a->pool);
    a->chunk_count = 0;
    a->pool = nullptr;
    a->cur = nullptr;
    a->end = nullptr;
    a->total = 0;
}

int64_t arena_init(work_arena *a, int64_t request)
{
    arena_reset(a);
    int32_t st = hs()->pool_create_in_task(&a->pool, ARENA_CHUNK_BYTES, ARENA_CHUNK_BYTES,
                                           ARENA_POOL_FLAGS, host_task_env());
    if (host_failed(st)) {
        a->pool = nullptr;
        host_report(st);
        return 0;
    }
    return arena_grow(a, request);
}

int64_t arena_grow(work_arena *a, int64_t request)
{
    if (request < 0) request = a->capacity - a->total;

    int64_t size;
    if (request <= ARENA_CHUNK_BYTES) {
        size = ARENA_CHUNK_BYTES;
    } else {
        /* A large request gets a chunk of its own size, bounded by what the host has. */
        int64_t kb = 0;
        int32_t st = hs()->mem_avail_kb(&kb, 0);
        if (host_failed(st)) {
            host_report(st);
            return 0;
        }
        size = float_to_int64((float)kb * 1024.0f);
        if (size > request) size = request;
    }
    if (size > a->capacity - a->total) size = a->capacity - a->total;

    /* The rest of the current chunk is abandoned, whatever happens below. */
    a->cur = nullptr;
    a->end = nullptr;
    if (size < ARENA_MIN_CHUNK) return 0;

    for (;;) {
        uint8_t *block = (uint8_t *)hs()->pool_alloc_block(a->pool, size, POOL_FLAGS_WORK);
        if (block != nullptr) {
            a->chunk_count += 1;
            a->cur = block;
            a->end = block + size;
            a->total += size;
            return size;
        }
        size = (int64_t)((double)size * ARENA_RETRY_PERCENT);
        if (size < ARENA_MIN_CHUNK) return 0;
    }
}
