/*
** The scoring layout of the rule index (see packed_rule), made once every rule is
** filed: the rules of all itemsets packed in itemset order, with only what scoring
** reads of them, so that the rules of a key found lie together. Nothing is copied that
** scoring can read where it is: the keys stay in their itemset nodes.
*/
#include "rule_index.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../memory/work_arena.h"

/* What a rule carries beyond its key (see packed_rule). */
static int32_t rest_of_rule(const rule_set *rs, const rule_node *r, const int32_t **rest)
{
    *rest = nullptr;
    if (rs->no_rhs == 0) return 0;
    if (rs->format == FORMAT_SEQUENCE) {
        int32_t key_count = r->itemset->entry_count;
        *rest = r->items + key_count;
        return (int32_t)r->n_lhs - key_count;
    }
    *rest = r->items + r->n_lhs;
    return r->n_rhs > 0 ? (int32_t)r->n_rhs : 0;
}

/* The rules of every itemset in itemset order, in one region, and where each itemset's
   begin. One pass over the rules in load order counts each itemset's units, a second
   places each rule behind the ones of its itemset placed before it, so each itemset's
   rules keep RULES order without a chain per itemset. While placing, the entry after an
   itemset's serves as its cursor: it starts where the itemset begins and ends where the
   next one does. */
void pack_rule_index(rule_set *rs)
{
    int32_t n = rs->itemset_count;
    int64_t start_bytes = arena_round(((int64_t)n + 1) * 4);
    uint32_t *start = (uint32_t *)arena_alloc(rs->arena, start_bytes);
    __builtin_memset(start, 0, (size_t)start_bytes);
    rs->packed_rule_start = start;
    const int32_t *rest;
    for (const rule_node *r = rs->rules->next; r != nullptr; r = r->next)
        start[r->itemset->number + 1] += (uint32_t)(packed_rule_bytes(rest_of_rule(rs, r, &rest)) / 8);
    int64_t units = 0;
    for (int32_t k = 0; k < n; k++) {
        int64_t own = start[k + 1];
        start[k + 1] = (uint32_t)units;
        units += own;
        if (units > (int64_t)UINT32_MAX) END_OUT_OF_MEMORY("the packed rules (past 32 GB)");
    }
    rs->packed_rules = (uint8_t *)arena_alloc(rs->arena, units > 0 ? units * 8 : 8);
    __builtin_memset(rs->packed_rules, 0, (size_t)(units > 0 ? units * 8 : 8));
    for (const rule_node *r = rs->rules->next; r != nullptr; r = r->next) {
        uint32_t *cursor = &start[r->itemset->number + 1];
        packed_rule *p = (packed_rule *)(rs->packed_rules + 8 * (uint64_t)*cursor);
        int32_t m = rest_of_rule(rs, r, &rest);
        p->rule_id = r->rule_id;
        p->rest_count = m;
        if (m > 0) __builtin_memcpy(p->rest, rest, (size_t)m * sizeof(int32_t));
        *cursor += (uint32_t)(packed_rule_bytes(m) / 8);
    }
}
