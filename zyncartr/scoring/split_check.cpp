/*
** Customers whose observations are not adjacent. Each run of equal ID values is scored
** as one basket (stored programs rely on that), so a customer split into several runs
** gets several baskets: the reader warns about it. The ID values of the customers met
** are remembered in a hash table of bounded size, so the check is exact for the first
** SPLIT_CHECK_CUSTOMERS customers (fewer when the ID values are long: they take at most
** SPLIT_CHECK_ID_BYTES); later customers are not remembered and the log then says the
** check was partial. The table grows as customers come, up to that size. Scoring in
** parts, each part keeps the runs that matter (see split_runs_head in basket.h) and
** the step's process replays them in part order, so the log says what one pass would
** have said.
*/
#include "basket.h"
#include "../host/host_binding.h"
#include "../text/padded_text.h"

static uint64_t id_hash(const uint8_t *ids, int64_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (int64_t i = 0; i < n; i++) h = (h ^ ids[i]) * 1099511628211ull;
    return h | 1;   /* 0 marks an empty slot */
}

/* The table starts with room for this many customers and doubles as they come, up to
   its capacity: a small data set, or a part of one, does not pay for the whole table. */
#define SPLIT_CHECK_FIRST_ROOM 1024

static int64_t slots_for(int32_t room)
{
    int64_t slots = 2;
    while (slots < 2 * (int64_t)room) slots *= 2;
    return slots;
}

static int64_t idb_of(const split_check *c) { return c->id_bytes > 0 ? c->id_bytes : 1; }

static void free_table(split_check *c, host_pool *pool, uint64_t *hashes, int32_t *index, uint8_t *flags,
                       uint8_t *store, int64_t slots, int32_t room)
{
    const host_services *svc = hs();
    if (hashes) svc->pool_free(pool, hashes, slots * (int64_t)sizeof(uint64_t), 0);
    if (index) svc->pool_free(pool, index, slots * (int64_t)sizeof(int32_t), 0);
    if (flags) svc->pool_free(pool, flags, room, 0);
    if (store) svc->pool_free(pool, store, room * idb_of(c), 0);
}

/* Arrays for `room` customers, the remembered ones moved in: 0, or -1 (nothing changed). */
static int32_t grow_table(split_check *c, int32_t room)
{
    const host_services *svc = hs();
    int64_t slots = slots_for(room);
    uint64_t *hashes = (uint64_t *)svc->pool_alloc(c->pool, slots * (int64_t)sizeof(uint64_t), POOL_FLAGS_WORK_ZERO);
    int32_t *index = (int32_t *)svc->pool_alloc(c->pool, slots * (int64_t)sizeof(int32_t), POOL_FLAGS_WORK);
    uint8_t *flags = (uint8_t *)svc->pool_alloc(c->pool, room, POOL_FLAGS_WORK_ZERO);
    uint8_t *store = (uint8_t *)svc->pool_alloc(c->pool, room * idb_of(c), POOL_FLAGS_WORK);
    if (!hashes || !index || !flags || !store) {
        free_table(c, c->pool, hashes, index, flags, store, slots, room);
        return -1;
    }
    for (int64_t i = 0; c->hashes != nullptr && i <= c->mask; i++) {
        if (c->hashes[i] == 0) continue;
        int64_t j = (int64_t)(c->hashes[i] & (uint64_t)(slots - 1));
        while (hashes[j] != 0) j = (j + 1) & (slots - 1);
        hashes[j] = c->hashes[i];
        index[j] = c->index[i];
    }
    if (c->count > 0) {
        __builtin_memcpy(flags, c->flags, (size_t)c->count);
        __builtin_memcpy(store, c->store, (size_t)(c->count * c->id_bytes));
    }
    free_table(c, c->pool, c->hashes, c->index, c->flags, c->store, c->mask + 1, c->room);
    c->hashes = hashes;
    c->index = index;
    c->flags = flags;
    c->store = store;
    c->mask = slots - 1;
    c->room = room;
    return 0;
}

int32_t split_check_init(split_check *c, host_pool *pool, int64_t id_bytes)
{
    __builtin_memset(c, 0, sizeof *c);
    c->pool = pool;
    c->id_bytes = id_bytes;
    int64_t fit = SPLIT_CHECK_ID_BYTES / (id_bytes > 0 ? id_bytes : 1);
    c->capacity = fit < SPLIT_CHECK_CUSTOMERS ? (int32_t)(fit > 0 ? fit : 1) : SPLIT_CHECK_CUSTOMERS;
    c->first_ids = (uint8_t *)hs()->pool_alloc(pool, idb_of(c), POOL_FLAGS_WORK);
    if (c->first_ids == nullptr) return -1;
    return grow_table(c, c->capacity < SPLIT_CHECK_FIRST_ROOM ? c->capacity : SPLIT_CHECK_FIRST_ROOM);
}

void split_check_free(split_check *c, host_pool *pool)
{
    free_table(c, pool, c->hashes, c->index, c->flags, c->store, c->mask + 1, c->room);
    if (c->first_ids) hs()->pool_free(pool, c->first_ids, idb_of(c), 0);
    if (c->runs) hs()->pool_free(pool, c->runs, c->runs_size, 0);
    c->hashes = nullptr, c->index = nullptr, c->flags = nullptr, c->store = nullptr;
    c->first_ids = nullptr, c->runs = nullptr;
}

/* The record grows from this size by doubling, up to what its entries can need. */
#define SPLIT_RUNS_FIRST_SIZE 65536

static int64_t entry_bytes(const split_check *c) { return (int64_t)sizeof(int64_t) + c->id_bytes; }

/* At most two entries per remembered customer, and SPLIT_CHECK_ID_BYTES of the others. */
static int64_t runs_limit(const split_check *c)
{
    return (int64_t)sizeof(split_runs_head) + 2 * (int64_t)c->capacity * entry_bytes(c) + SPLIT_CHECK_ID_BYTES +
           entry_bytes(c);
}

int32_t split_check_keep_runs(split_check *c, host_pool *pool)
{
    c->plain = 1;
    int64_t size = SPLIT_RUNS_FIRST_SIZE < runs_limit(c) ? SPLIT_RUNS_FIRST_SIZE : runs_limit(c);
    c->runs = (uint8_t *)hs()->pool_alloc(pool, size, POOL_FLAGS_WORK);
    if (c->runs == nullptr) return -1;
    c->runs_size = size;
    c->runs_used = (int64_t)sizeof(split_runs_head);
    return 0;
}

static void keep_run(split_check *c, const uint8_t *ids, int64_t obs, int beyond)
{
    int64_t n = entry_bytes(c);
    if (beyond) {
        if (c->runs_beyond + n > SPLIT_CHECK_ID_BYTES) {
            c->runs_lost = 1;
            return;
        }
        c->runs_beyond += n;
    }
    if (c->runs_used + n > c->runs_size) {
        int64_t size = c->runs_size;
        while (size < c->runs_used + n) size *= 2;
        if (size > runs_limit(c)) size = runs_limit(c);
        uint8_t *grown = (uint8_t *)hs()->pool_alloc(c->pool, size, POOL_FLAGS_WORK);
        if (grown == nullptr) {
            c->failed = 1;
            return;
        }
        __builtin_memcpy(grown, c->runs, (size_t)c->runs_used);
        hs()->pool_free(c->pool, c->runs, c->runs_size, 0);
        c->runs = grown;
        c->runs_size = size;
    }
    __builtin_memcpy(c->runs + c->runs_used, &obs, sizeof obs);
    __builtin_memcpy(c->runs + c->runs_used + sizeof obs, ids, (size_t)c->id_bytes);
    c->runs_used += n;
}

const uint8_t *split_check_take_runs(split_check *c, int64_t observations, int64_t *bytes)
{
    *bytes = 0;
    if (c->runs == nullptr) return nullptr;
    split_runs_head head = {};
    head.observations = observations;
    head.id_bytes = c->id_bytes;
    head.entries = (c->runs_used - (int64_t)sizeof head) / entry_bytes(c);
    head.lost = c->runs_lost;
    __builtin_memcpy(c->runs, &head, sizeof head);
    const uint8_t *record = c->runs;
    *bytes = c->runs_used;
    c->runs = nullptr;
    return record;
}

int32_t split_check_replay(split_check *c, const uint8_t *record, int64_t bytes, int64_t *observations)
{
    split_runs_head head;
    if (record == nullptr || bytes < (int64_t)sizeof head) return -1;
    __builtin_memcpy(&head, record, sizeof head);
    int64_t n = entry_bytes(c);
    if (head.id_bytes != c->id_bytes || head.entries < 0 || head.observations < 0 ||
        head.entries > (bytes - (int64_t)sizeof head) / n || bytes != (int64_t)sizeof head + head.entries * n)
        return -1;
    const uint8_t *at = record + sizeof head;
    for (int64_t i = 0; i < head.entries; i++, at += n) {
        int64_t obs;
        __builtin_memcpy(&obs, at, sizeof obs);
        split_check_run(c, at + sizeof obs, *observations + obs);
    }
    /* Runs left out come after the part's table filled: the pass over the whole data set
       met more customers than it remembers too, and says its check was partial. */
    if (head.lost) c->partial = 1;
    *observations += head.observations;
    return 0;
}

static void table_run(split_check *c, const uint8_t *ids, int64_t first_obs)
{
    uint64_t h = id_hash(ids, c->id_bytes);
    for (int64_t i = (int64_t)(h & (uint64_t)c->mask);; i = (i + 1) & c->mask) {
        if (c->hashes[i] == 0) {
            if (c->count == c->capacity) {
                c->partial = 1;
                if (c->runs != nullptr) keep_run(c, ids, first_obs, 1);
                return;
            }
            if (c->count == c->room) {
                int32_t room = c->room <= c->capacity / 2 ? 2 * c->room : c->capacity;
                if (grow_table(c, room) != 0) {
                    c->failed = 1;
                    return;
                }
                table_run(c, ids, first_obs);   /* its slot in the grown table */
                return;
            }
            if (c->runs != nullptr) keep_run(c, ids, first_obs, 0);
            c->hashes[i] = h;
            c->index[i] = c->count;
            __builtin_memcpy(c->store + (int64_t)c->count * c->id_bytes, ids, (size_t)c->id_bytes);
            c->count++;
            return;
        }
        int32_t k = c->index[i];
        if (c->hashes[i] != h || __builtin_memcmp(c->store + (int64_t)k * c->id_bytes, ids, (size_t)c->id_bytes) != 0)
            continue;
        if (c->flags[k] == 0) {
            c->flags[k] = 1;
            if (c->runs != nullptr) keep_run(c, ids, first_obs, 0);
            if (c->split_customers++ == 0) {
                c->first_obs = first_obs;
                __builtin_memcpy(c->first_ids, ids, (size_t)c->id_bytes);
            }
        }
        return;
    }
}

/* A part keeps every run while they take no more room than this (as many entries as the
   table remembers customers): a part of few customers needs no table of its own. */
static int64_t plain_limit(const split_check *c)
{
    return (int64_t)sizeof(split_runs_head) + (int64_t)c->capacity * entry_bytes(c);
}

/* From every run kept to the runs that matter: the kept ones replayed through the table,
   which keeps only those from now on. 0, or -1 when memory ran out. */
static int32_t compact_runs(split_check *c)
{
    uint8_t *every = c->runs;
    int64_t used = c->runs_used, size = c->runs_size, n = entry_bytes(c);
    c->runs = nullptr;
    int32_t rc = split_check_keep_runs(c, c->pool);
    c->plain = 0;
    for (int64_t at = (int64_t)sizeof(split_runs_head); rc == 0 && at < used; at += n) {
        int64_t obs;
        __builtin_memcpy(&obs, every + at, sizeof obs);
        table_run(c, every + at + sizeof obs, obs);
    }
    hs()->pool_free(c->pool, every, size, 0);
    return rc == 0 && !c->failed ? 0 : -1;
}

void split_check_run(split_check *c, const uint8_t *ids, int64_t first_obs)
{
    if (c->plain) {
        if (c->runs_used + entry_bytes(c) <= plain_limit(c)) {
            keep_run(c, ids, first_obs, 0);
            return;
        }
        if (compact_runs(c) != 0) {
            c->failed = 1;
            return;
        }
    }
    table_run(c, ids, first_obs);
}

void split_check_report(const split_check *c, const var_ref *id_vars)
{
    const host_services *svc = hs();
    if (c->split_customers == 0) {
        if (c->partial)
            svc->log_msg(LOG_NOTE "The check for customers whose observations are not adjacent covered the first %d "
                         "customers only.",
                         (int)c->capacity);
        return;
    }
    /* The customer is shown by its first ID value. */
    const var_ref *v = &id_vars[0];
    if (v->type == VAR_NUMERIC) {
        double d;
        __builtin_memcpy(&d, c->first_ids, sizeof d);
        if (d > -2147483648.0 && d < 2147483648.0 && d == (double)(int32_t)d)
            svc->log_msg(LOG_WARNING "Customer %d (observation %lld) appears again after other customers: its observations",
                         (int)d, (long long)c->first_obs);
        else
            svc->log_msg(LOG_WARNING "Customer %f (observation %lld) appears again after other customers: its observations",
                         d, (long long)c->first_obs);
    } else {
        int32_t len = trimmed_length((const char *)c->first_ids, v->length);
        svc->log_msg(LOG_WARNING "Customer %*s (observation %lld) appears again after other customers: its observations",
                     (int)len, (const char *)c->first_ids, (long long)c->first_obs);
    }
    svc->log_msg(LOG_WARNING_MORE "are not adjacent, and each run of them was scored as a basket of its own.");
    svc->log_msg(LOG_WARNING_MORE "Customers whose observations are not adjacent: %d.", (int)c->split_customers);
    if (c->partial)
        svc->log_msg(LOG_WARNING_MORE "The check was partial: only the first %d customers were remembered.",
                     (int)c->capacity);
}
