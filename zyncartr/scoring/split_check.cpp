/*
** Customers whose observations are not adjacent. Each run of equal ID values is scored
** as one basket (stored programs rely on that), so a customer split into several runs
** gets several baskets: the reader warns about it. The ID values of the customers met
** are remembered in a hash table of bounded size, so the check is exact for the first
** SPLIT_CHECK_CUSTOMERS customers (fewer when the ID values are long: they take at most
** SPLIT_CHECK_ID_BYTES); later customers are not remembered and the log then says the
** check was partial.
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

int32_t split_check_init(split_check *c, host_pool *pool, int64_t id_bytes)
{
    __builtin_memset(c, 0, sizeof *c);
    c->id_bytes = id_bytes;
    int64_t fit = SPLIT_CHECK_ID_BYTES / (id_bytes > 0 ? id_bytes : 1);
    c->capacity = fit < SPLIT_CHECK_CUSTOMERS ? (int32_t)(fit > 0 ? fit : 1) : SPLIT_CHECK_CUSTOMERS;
    int64_t slots = 2;
    while (slots < 2 * (int64_t)c->capacity) slots *= 2;
    c->mask = slots - 1;
    const host_services *svc = hs();
    c->hashes = (uint64_t *)svc->pool_alloc(pool, (c->mask + 1) * (int64_t)sizeof(uint64_t), POOL_FLAGS_WORK_ZERO);
    c->index = (int32_t *)svc->pool_alloc(pool, (c->mask + 1) * (int64_t)sizeof(int32_t), POOL_FLAGS_WORK);
    c->flags = (uint8_t *)svc->pool_alloc(pool, c->capacity, POOL_FLAGS_WORK_ZERO);
    c->store = (uint8_t *)svc->pool_alloc(pool, c->capacity * (id_bytes > 0 ? id_bytes : 1), POOL_FLAGS_WORK);
    c->first_ids = (uint8_t *)svc->pool_alloc(pool, id_bytes > 0 ? id_bytes : 1, POOL_FLAGS_WORK);
    return c->hashes && c->index && c->flags && c->store && c->first_ids ? 0 : -1;
}

void split_check_free(split_check *c, host_pool *pool)
{
    const host_services *svc = hs();
    int64_t slots = c->mask + 1, idb = c->id_bytes > 0 ? c->id_bytes : 1;
    if (c->hashes) svc->pool_free(pool, c->hashes, slots * (int64_t)sizeof(uint64_t), 0);
    if (c->index) svc->pool_free(pool, c->index, slots * (int64_t)sizeof(int32_t), 0);
    if (c->flags) svc->pool_free(pool, c->flags, c->capacity, 0);
    if (c->store) svc->pool_free(pool, c->store, c->capacity * idb, 0);
    if (c->first_ids) svc->pool_free(pool, c->first_ids, idb, 0);
}

void split_check_run(split_check *c, const uint8_t *ids, int64_t first_obs)
{
    uint64_t h = id_hash(ids, c->id_bytes);
    for (int64_t i = (int64_t)(h & (uint64_t)c->mask);; i = (i + 1) & c->mask) {
        if (c->hashes[i] == 0) {
            if (c->count == c->capacity) {
                c->partial = 1;
                return;
            }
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
            if (c->split_customers++ == 0) {
                c->first_obs = first_obs;
                __builtin_memcpy(c->first_ids, ids, (size_t)c->id_bytes);
            }
        }
        return;
    }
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
