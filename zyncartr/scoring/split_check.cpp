/*
** Customers whose observations are not adjacent. Each run of equal ID values is scored
** as one basket (stored programs rely on that), so a customer split into several runs
** gets several baskets: the reader warns about it. Every run leaves an 8-byte key in a
** hash set that grows with the customers (see split_check in basket.h): ID values of at
** most 8 bytes are their own key; longer ones are hashed, and a key met again is
** confirmed by the texts in a second reading of DATA= that keeps only the texts of the
** runs whose keys were met again. Scoring in parts, each part keeps every run's key and
** first observation, and the step's process replays them in part order, so the log says
** what one pass would have said.
*/
#include "basket.h"
#include "../host/host_binding.h"
#include "../text/padded_text.h"

/* ---- Keys ------------------------------------------------------------------------- */

/* A 64-bit mix that loses nothing (each step can be undone), spreading close keys
   (customers 1, 2, 3 ...) over the slots. */
static uint64_t mix64(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

/* The key of a run's ID values: the values themselves, zero-extended, when they fit in
   8 bytes; else a hash of them, never 0 (the empty slot). */
static uint64_t run_key(const split_check *c, const uint8_t *ids)
{
    uint64_t k = 0;
    if (c->own_keys) {
        __builtin_memcpy(&k, ids, (size_t)c->id_bytes);
        return k;
    }
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t)c->id_bytes;
    int64_t i = 0;
    for (; i + 8 <= c->id_bytes; i += 8) {
        uint64_t w;
        __builtin_memcpy(&w, ids + i, sizeof w);
        h = mix64(h ^ w);
    }
    if (i < c->id_bytes) {
        uint64_t w = 0;
        __builtin_memcpy(&w, ids + i, (size_t)(c->id_bytes - i));
        h = mix64(h ^ w ^ 0x100);
    }
    return h != 0 ? h : 1;
}

/* ---- The set of keys -------------------------------------------------------------- */

static void free_set(host_pool *pool, uint64_t *keys, uint8_t *again, int64_t slots)
{
    if (keys) hs()->pool_free(pool, keys, slots * (int64_t)sizeof(uint64_t), 0);
    if (again) hs()->pool_free(pool, again, (slots + 7) / 8, 0);
}

/* A set of `slots` slots with every key moved in: 0, or -1 (nothing changed). */
static int32_t resize_set(split_check *c, int64_t slots)
{
    const host_services *svc = hs();
    uint64_t *keys = (uint64_t *)svc->pool_alloc(c->pool, slots * (int64_t)sizeof(uint64_t), POOL_FLAGS_WORK_ZERO);
    uint8_t *again = (uint8_t *)svc->pool_alloc(c->pool, (slots + 7) / 8, POOL_FLAGS_WORK_ZERO);
    if (keys == nullptr || again == nullptr) {
        free_set(c->pool, keys, again, slots);
        return -1;
    }
    for (int64_t i = 0; c->keys != nullptr && i <= c->mask; i++) {
        if (c->keys[i] == 0) continue;
        int64_t j = (int64_t)(mix64(c->keys[i]) & (uint64_t)(slots - 1));
        while (keys[j] != 0) j = (j + 1) & (slots - 1);
        keys[j] = c->keys[i];
        if (c->again[i >> 3] & (1u << (i & 7))) again[j >> 3] |= (uint8_t)(1u << (j & 7));
    }
    free_set(c->pool, c->keys, c->again, c->mask + 1);
    c->keys = keys;
    c->again = again;
    c->mask = slots - 1;
    return 0;
}

int32_t split_check_init(split_check *c, host_pool *pool, int64_t id_bytes)
{
    __builtin_memset(c, 0, sizeof *c);
    c->pool = pool;
    c->id_bytes = id_bytes;
    c->own_keys = id_bytes <= SPLIT_KEY_BYTES;
    c->first_ids = (uint8_t *)hs()->pool_alloc(pool, id_bytes > 0 ? id_bytes : 1, POOL_FLAGS_WORK);
    if (c->first_ids == nullptr || resize_set(c, SPLIT_FIRST_SLOTS) != 0) return -1;
    return 0;
}

static void free_hits(split_check *c)
{
    if (c->hit_keys) hs()->pool_free(c->pool, c->hit_keys, c->hit_room * (int64_t)sizeof(uint64_t), 0);
    c->hit_keys = nullptr;
    c->hit_room = 0;
}

void split_check_free(split_check *c, host_pool *pool)
{
    free_set(pool, c->keys, c->again, c->mask + 1);
    if (c->first_ids) hs()->pool_free(pool, c->first_ids, c->id_bytes > 0 ? c->id_bytes : 1, 0);
    if (c->runs) hs()->pool_free(pool, c->runs, c->runs_size, 0);
    free_hits(c);
    c->keys = nullptr, c->again = nullptr, c->first_ids = nullptr, c->runs = nullptr;
}

/* A run's key met again: counted once per customer (own keys), or kept to be confirmed. */
static void met_again(split_check *c, uint64_t key, const uint8_t *ids, int64_t first_obs)
{
    if (c->own_keys) {
        if (c->split_customers++ == 0) {
            c->first_obs = first_obs;
            if (ids != nullptr) __builtin_memcpy(c->first_ids, ids, (size_t)c->id_bytes);
            else __builtin_memcpy(c->first_ids, &key, (size_t)c->id_bytes);
        }
        return;
    }
    if (c->hit_count == c->hit_room) {
        int64_t room = c->hit_room > 0 ? 2 * c->hit_room : 256;
        uint64_t *grown = (uint64_t *)hs()->pool_alloc(c->pool, room * (int64_t)sizeof(uint64_t), POOL_FLAGS_WORK);
        if (grown == nullptr) {
            c->partial = 1;
            return;
        }
        if (c->hit_count > 0) __builtin_memcpy(grown, c->hit_keys, (size_t)c->hit_count * sizeof(uint64_t));
        free_hits(c);
        c->hit_keys = grown;
        c->hit_room = room;
    }
    c->hit_keys[c->hit_count++] = key;
}

/* One run by its key; ids are its ID values, or null on a replay (own keys hold them). */
static void key_run(split_check *c, uint64_t key, const uint8_t *ids, int64_t first_obs)
{
    if (key == 0) {   /* own keys only: all-zero ID bytes (a number 0) have no slot */
        if (c->zero_key == 1) met_again(c, key, ids, first_obs);
        if (c->zero_key < 2) c->zero_key++;
        return;
    }
    int64_t i = (int64_t)(mix64(key) & (uint64_t)c->mask);
    while (c->keys[i] != 0 && c->keys[i] != key) i = (i + 1) & c->mask;
    if (c->keys[i] == key) {
        if (!c->own_keys) c->last_hit_obs = first_obs;   /* every repeat is to be confirmed */
        if (c->again[i >> 3] & (1u << (i & 7))) return;
        c->again[i >> 3] |= (uint8_t)(1u << (i & 7));
        met_again(c, key, ids, first_obs);
        return;
    }
    if (c->full) return;   /* not remembered: the check is partial */
    if (4 * (c->count + 1) > 3 * (c->mask + 1)) {
        if (resize_set(c, 2 * (c->mask + 1)) != 0) {
            c->partial = 1;
            c->full = 1;
            c->remembered = c->count;
            return;
        }
        key_run(c, key, ids, first_obs);   /* its slot in the grown set */
        return;
    }
    c->keys[i] = key;
    c->count++;
}

/* ---- A part's record -------------------------------------------------------------- */

#define SPLIT_RUNS_FIRST_SIZE 1048576     /* the record's first size; it doubles   */
#define SPLIT_RUN_ENTRY 16                /* a key and an observation number     */
#define SPLIT_REPLAY_AHEAD 8              /* runs between a fetch and its lookup */

int32_t split_check_keep_runs(split_check *c, host_pool *pool)
{
    c->runs = (uint8_t *)hs()->pool_alloc(pool, SPLIT_RUNS_FIRST_SIZE, POOL_FLAGS_WORK);
    if (c->runs == nullptr) return -1;
    c->runs_size = SPLIT_RUNS_FIRST_SIZE;
    c->runs_used = (int64_t)sizeof(split_runs_head);
    return 0;
}

static void keep_run(split_check *c, uint64_t key, int64_t obs)
{
    if (c->runs_lost) return;
    if (c->runs_used + SPLIT_RUN_ENTRY > c->runs_size) {
        uint8_t *grown = (uint8_t *)hs()->pool_alloc(c->pool, 2 * c->runs_size, POOL_FLAGS_WORK);
        if (grown == nullptr) {
            c->runs_lost = 1;   /* the step's process says the check was partial */
            return;
        }
        __builtin_memcpy(grown, c->runs, (size_t)c->runs_used);
        hs()->pool_free(c->pool, c->runs, c->runs_size, 0);
        c->runs = grown;
        c->runs_size *= 2;
    }
    __builtin_memcpy(c->runs + c->runs_used, &key, sizeof key);
    __builtin_memcpy(c->runs + c->runs_used + sizeof key, &obs, sizeof obs);
    c->runs_used += SPLIT_RUN_ENTRY;
}

const uint8_t *split_check_take_runs(split_check *c, int64_t observations, int64_t *bytes)
{
    *bytes = 0;
    if (c->runs == nullptr) return nullptr;
    split_runs_head head = {};
    head.observations = observations;
    head.id_bytes = c->id_bytes;
    head.entries = (c->runs_used - (int64_t)sizeof head) / SPLIT_RUN_ENTRY;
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
    if (head.id_bytes != c->id_bytes || head.entries < 0 || head.observations < 0 ||
        head.entries > (bytes - (int64_t)sizeof head) / SPLIT_RUN_ENTRY ||
        bytes != (int64_t)sizeof head + head.entries * SPLIT_RUN_ENTRY)
        return -1;
    const uint8_t *at = record + sizeof head;
    for (int64_t i = 0; i < head.entries; i++, at += SPLIT_RUN_ENTRY) {
        uint64_t key;
        int64_t obs;
        /* The set is far larger than a cache: the slot of a run a few ahead is fetched
           while this one is looked up. */
        if (i + SPLIT_REPLAY_AHEAD < head.entries) {
            uint64_t ahead;
            __builtin_memcpy(&ahead, at + SPLIT_REPLAY_AHEAD * SPLIT_RUN_ENTRY, sizeof ahead);
            int64_t j = (int64_t)(mix64(ahead) & (uint64_t)c->mask);
            __builtin_prefetch(&c->keys[j]);
            __builtin_prefetch(&c->again[j >> 3]);
        }
        __builtin_memcpy(&key, at, sizeof key);
        __builtin_memcpy(&obs, at + sizeof key, sizeof obs);
        if (c->own_keys && c->id_bytes < 8 && (key >> (8 * c->id_bytes)) != 0) return -1;
        if (!c->own_keys && key == 0) return -1;
        key_run(c, key, nullptr, *observations + obs);
    }
    if (head.lost) c->partial = 1;
    *observations += head.observations;
    return 0;
}

void split_check_expect(split_check *c, int64_t bytes)
{
    int64_t runs = bytes / SPLIT_RUN_ENTRY;
    if (c->full || runs <= 0 || runs > ((int64_t)1 << 40)) return;
    int64_t slots = c->mask + 1;
    while (4 * (c->count + runs) > 3 * slots) slots *= 2;
    if (slots != c->mask + 1) (void)resize_set(c, slots);   /* else it grows as it goes */
}

void split_check_run(split_check *c, const uint8_t *ids, int64_t first_obs)
{
    if (c->runs != nullptr) {
        keep_run(c, run_key(c, ids), first_obs);
        return;
    }
    key_run(c, run_key(c, ids), ids, first_obs);
}

/* ---- Confirming long ID values by their texts ------------------------------------- */

/* The texts met, per key met again: an index of the keys (slot: 1 + the key's place in
   hit_keys, 0 empty), and per key a chain of its distinct texts. */
struct split_confirm {
    int32_t *slots;            /* per slot: 1 + index into hit_keys, or 0           */
    int64_t slot_mask;
    int32_t *chain;            /* per key: 1 + its first text, or 0                 */
    uint8_t *texts;            /* text records: next (int32, 1 + record), seen      */
                               /* again (int32), then the ID values                 */
    int64_t text_room, text_count;
    int64_t slot_bytes, chain_bytes;
};

static int64_t text_record(const split_check *c) { return 8 + ((c->id_bytes + 7) & ~(int64_t)7); }

int32_t split_confirm_needed(const split_check *c) { return !c->own_keys && c->hit_count > 0; }

void split_confirm_begin(split_check *c)
{
    const host_services *svc = hs();
    split_confirm *f = (split_confirm *)svc->pool_alloc(c->pool, sizeof(split_confirm), POOL_FLAGS_WORK_ZERO);
    if (f == nullptr) {
        c->partial = 1;
        return;
    }
    int64_t slots = 2;
    while (slots < 2 * c->hit_count) slots *= 2;
    f->slot_bytes = slots * (int64_t)sizeof(int32_t);
    f->chain_bytes = c->hit_count * (int64_t)sizeof(int32_t);
    f->slots = (int32_t *)svc->pool_alloc(c->pool, f->slot_bytes, POOL_FLAGS_WORK_ZERO);
    f->chain = (int32_t *)svc->pool_alloc(c->pool, f->chain_bytes, POOL_FLAGS_WORK_ZERO);
    f->slot_mask = slots - 1;
    c->confirm = f;
    if (f->slots == nullptr || f->chain == nullptr || c->hit_count > 2147483646) {
        c->partial = 1;
        return;
    }
    for (int64_t k = 0; k < c->hit_count; k++) {
        int64_t i = (int64_t)(mix64(c->hit_keys[k]) & (uint64_t)f->slot_mask);
        while (f->slots[i] != 0) i = (i + 1) & f->slot_mask;
        f->slots[i] = (int32_t)(k + 1);
    }
    /* The keys met again are counted afresh, by their texts. */
    c->split_customers = 0;
}

/* A new text record for key k, first in its chain; null when the texts are too many. */
static uint8_t *add_text(split_check *c, split_confirm *f, int64_t k, const uint8_t *ids)
{
    int64_t n = text_record(c);
    if ((f->text_count + 1) * n > SPLIT_CONFIRM_BYTES || f->text_count + 1 > 2147483646) return nullptr;
    if (f->text_count == f->text_room) {
        int64_t room = f->text_room > 0 ? 2 * f->text_room : 64;
        if (room * n > SPLIT_CONFIRM_BYTES) room = SPLIT_CONFIRM_BYTES / n;
        uint8_t *grown = (uint8_t *)hs()->pool_alloc(c->pool, room * n, POOL_FLAGS_WORK);
        if (grown == nullptr) return nullptr;
        if (f->text_count > 0) __builtin_memcpy(grown, f->texts, (size_t)(f->text_count * n));
        if (f->texts) hs()->pool_free(c->pool, f->texts, f->text_room * n, 0);
        f->texts = grown;
        f->text_room = room;
    }
    uint8_t *t = f->texts + f->text_count * n;
    int32_t next = f->chain[k], seen = 0;
    __builtin_memcpy(t, &next, sizeof next);
    __builtin_memcpy(t + 4, &seen, sizeof seen);
    __builtin_memcpy(t + 8, ids, (size_t)c->id_bytes);
    f->chain[k] = (int32_t)(++f->text_count);
    return t;
}

int32_t split_confirm_run(split_check *c, const uint8_t *ids, int64_t first_obs)
{
    split_confirm *f = c->confirm;
    if (c->partial || f == nullptr) return 0;
    if (first_obs > c->last_hit_obs) return 0;   /* no run after it is met again */
    uint64_t key = run_key(c, ids);
    int64_t i = (int64_t)(mix64(key) & (uint64_t)f->slot_mask);
    int64_t k = -1;
    for (; f->slots[i] != 0; i = (i + 1) & f->slot_mask)
        if (c->hit_keys[f->slots[i] - 1] == key) {
            k = f->slots[i] - 1;
            break;
        }
    if (k < 0) return 1;
    int64_t n = text_record(c);
    for (int32_t at = f->chain[k]; at != 0;) {
        uint8_t *t = f->texts + (int64_t)(at - 1) * n;
        if (__builtin_memcmp(t + 8, ids, (size_t)c->id_bytes) == 0) {
            int32_t seen;
            __builtin_memcpy(&seen, t + 4, sizeof seen);
            if (seen == 0) {
                seen = 1;
                __builtin_memcpy(t + 4, &seen, sizeof seen);
                if (c->split_customers++ == 0) {
                    c->first_obs = first_obs;
                    __builtin_memcpy(c->first_ids, ids, (size_t)c->id_bytes);
                }
            }
            return 1;
        }
        __builtin_memcpy(&at, t, sizeof at);
    }
    if (add_text(c, f, k, ids) == nullptr) {
        c->partial = 1;
        return 0;
    }
    return 1;
}

void split_confirm_end(split_check *c, int32_t complete)
{
    split_confirm *f = c->confirm;
    if (!complete) c->partial = 1;
    if (f == nullptr) return;
    const host_services *svc = hs();
    if (f->slots) svc->pool_free(c->pool, f->slots, f->slot_bytes, 0);
    if (f->chain) svc->pool_free(c->pool, f->chain, f->chain_bytes, 0);
    if (f->texts) svc->pool_free(c->pool, f->texts, f->text_room * text_record(c), 0);
    svc->pool_free(c->pool, f, sizeof(split_confirm), 0);
    c->confirm = nullptr;
}

/* ---- The log ---------------------------------------------------------------------- */

void split_check_report(const split_check *c, const var_ref *id_vars)
{
    const host_services *svc = hs();
    if (c->split_customers == 0) {
        if (c->partial)
            svc->log_msg(LOG_NOTE "The check for customers whose observations are not adjacent was partial: "
                         "memory for it ran out, or DATA= could not be read again to confirm it.");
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
    svc->log_msg(LOG_WARNING_MORE "Customers whose observations are not adjacent: %lld.", (long long)c->split_customers);
    if (c->partial)
        svc->log_msg(LOG_WARNING_MORE "The check was partial: memory for it ran out, or DATA= could not be read "
                     "again to confirm it; there may be more.");
}
