/*
** The real depth of the hierarchy, measured once its links are read: for every item the
** number of entries its chain of ancestors adds to a basket, and the largest of them.
** The transaction reader and the sequence scorer size their per-basket arrays from it,
** so no ancestor is ever cut off however deep the chains are. Links may form cycles (an
** item may be its own ancestor); an item on a cycle brings every item of the cycle.
*/
#include "hierarchy_input.h"
#include "../host/host_binding.h"
#include "../rules/item_dict.h"

#define DEPTH_UNKNOWN (-1)
#define DEPTH_ON_PATH (-2)

/* Walks up from e to an entry whose count is known, or to the top, or around a cycle,
   and gives every entry of the walk its count. Returns the count of e. */
static int32_t settle_chain(item_entry *e, int32_t *depth, item_entry **path)
{
    int32_t len = 0;
    item_entry *x = e;
    while (x != nullptr && depth[x->item_no] == DEPTH_UNKNOWN) {
        depth[x->item_no] = DEPTH_ON_PATH;
        path[len++] = x;
        x = x->parent;
    }
    int32_t below = len;   /* path[below..len) already have their counts */
    if (x != nullptr && depth[x->item_no] == DEPTH_ON_PATH) {
        /* A cycle from x to the end of the path: each of its items brings all of them. */
        int32_t c = len - 1;
        while (path[c] != x) c--;
        for (int32_t i = c; i < len; i++) depth[path[i]->item_no] = len - c;
        below = c;
    } else if (len > 0) {
        /* The top of the path has no parent (0 ancestors) or a parent already counted. */
        depth[path[len - 1]->item_no] = x == nullptr ? 0 : depth[x->item_no] + 1;
        below = len - 1;
    }
    for (int32_t i = below - 1; i >= 0; i--) {
        int32_t up = depth[path[i + 1]->item_no];
        depth[path[i]->item_no] = up < INT32_MAX ? up + 1 : up;
    }
    return depth[e->item_no];
}

int32_t measure_ancestor_depth(item_dict *dict, host_pool *pool)
{
    dict->ancestor_depth = 0;
    int32_t n = dict->item_count;
    if (n == 0) return 0;
    const host_services *svc = hs();
    int64_t depth_bytes = (int64_t)n * (int64_t)sizeof(int32_t);
    int64_t path_bytes = (int64_t)n * (int64_t)sizeof(item_entry *);
    int32_t *depth = (int32_t *)svc->pool_alloc(pool, depth_bytes, POOL_FLAGS_WORK);
    if (depth == nullptr) return END_NO_MEMORY;
    item_entry **path = (item_entry **)svc->pool_alloc(pool, path_bytes, POOL_FLAGS_WORK);
    if (path == nullptr) {
        svc->pool_free(pool, depth, depth_bytes, 0);
        return END_NO_MEMORY;
    }
    for (int32_t i = 0; i < n; i++) depth[i] = DEPTH_UNKNOWN;
    int32_t deepest = 0;
    for (item_entry *e = dict_first(dict->root); e != nullptr; e = dict_next(e)) {
        if (e->parent == nullptr) continue;
        int32_t d = depth[e->item_no] >= 0 ? depth[e->item_no] : settle_chain(e, depth, path);
        if (d > deepest) deepest = d;
    }
    svc->pool_free(pool, path, path_bytes, 0);
    svc->pool_free(pool, depth, depth_bytes, 0);
    dict->ancestor_depth = deepest;
    return 0;
}
