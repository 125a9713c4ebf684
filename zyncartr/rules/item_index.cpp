/*
** Building the item index of a hash trie (see item_index.h). Three walks over the trie:
** the first counts the keys, the child slots to keep and how many keys hold each item;
** the second files each key under its item held by the fewest keys of the table (the
** smaller item number on a tie), which settles where every item's list begins; the
** third lays the keys out, each with its signature, its trie node's child slots, depth
** and place in the chain. The association index takes two walks over every table, one
** counting the keys of each first-item list, one laying out their records; it sorts
** each list's records where they lie, numbers them in the walks' order and copies them
** into the lists of their rarest items (see build_assoc_index).
*/
#include "item_index.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../memory/work_arena.h"

/* key_size: items of every key of the table, or SEQUENCE_KEYS when a key's items are
   the distinct items of its entries. */
#define SEQUENCE_KEYS (-1)

struct index_build {
    rule_set *rs;
    itemset_table *t;
    int32_t key_size;
    trie_node **stack;       /* node_count                                             */
    int32_t *depths;         /* depth of each stacked node                             */
    uint16_t *slots;         /* child slot of each stacked node                        */
    uint16_t *path;          /* child slots from the root to the node being visited    */
    int32_t *scratch;        /* a sequence key's distinct items                        */
    uint32_t *frequency;     /* per item: keys of the table holding it                 */
    uint32_t *cursor;        /* per filing item: where its next key goes               */
    int64_t path_units;      /* child slots kept (walk 1), then laid out (walk 3)      */
    uint32_t node_path;      /* where the slots of the node being visited begin        */
    item_index *x;
    /* the association index */
    assoc_index *a;
    int64_t units;           /* int32 units of the records, counted then laid out      */
    int32_t *walk_records;   /* the records in their first items' lists (scratch)      */
    uint32_t next_rank;      /* walk rank of the next record                           */
};

static void *pool_take(rule_set *rs, int64_t bytes)
{
    return RUN_ALLOC(rs->pool, bytes > 0 ? bytes : 8, POOL_FLAGS_WORK_ZERO, "the item index's scratch buffers");
}

static void pool_give(rule_set *rs, void *p) { hs()->pool_free(rs->pool, p, 0, POOL_FREE_UNSIZED); }

static void *arena_zeroed(rule_set *rs, int64_t bytes)
{
    bytes = arena_round(bytes > 0 ? bytes : 8);
    void *p = arena_alloc(rs->arena, bytes);
    __builtin_memset(p, 0, (size_t)bytes);
    return p;
}

/* The key's distinct items, ascending. */
static int32_t key_items(index_build *b, itemset_node *e, const int32_t **items)
{
    if (b->key_size != SEQUENCE_KEYS) {
        *items = e->items;
        return b->key_size;
    }
    *items = b->scratch;
    return unique_sorted_items(e->entry_count, e->items, b->scratch, b->rs->item_marks);
}

/* The item a key is filed under; item_count for a key without items. */
static int32_t filing_item(index_build *b, itemset_node *e)
{
    const int32_t *items;
    int32_t n = key_items(b, e, &items);
    int32_t none = b->rs->dict->item_count, best = none;
    for (int32_t i = 0; i < n; i++)
        if (best == none || b->frequency[items[i]] < b->frequency[best]) best = items[i];
    return best;
}

typedef void (*key_visit_fn)(index_build *b, itemset_node *e, int32_t depth, uint32_t rank);
typedef void (*node_visit_fn)(index_build *b, int32_t depth);

/* Every trie node holding keys, depth first, with b->path holding its child slots;
   each of its keys in chain order. */
static void walk_trie(index_build *b, node_visit_fn on_node, key_visit_fn on_key)
{
    int32_t sp = 0;
    b->stack[sp] = b->t->root;
    b->depths[sp] = 0;
    b->slots[sp++] = 0;
    while (sp > 0) {
        sp--;
        trie_node *node = b->stack[sp];
        int32_t depth = b->depths[sp];
        if (depth > 0) b->path[depth - 1] = b->slots[sp];
        if (node->entries != nullptr) {
            on_node(b, depth);
            uint32_t rank = 0;
            for (itemset_node *e = node->entries; e != nullptr; e = e->next) on_key(b, e, depth, rank++);
        }
        const trie_children *c = node->children;
        if (c == nullptr) continue;
        for (int32_t i = (int32_t)c->count - 1; i >= 0; i--) {
            b->stack[sp] = trie_children_nodes(c)[i];
            b->depths[sp] = depth + 1;
            b->slots[sp++] = c->slots[i];
        }
    }
}

/* Walk 1: keys, child slots, the depth and rank bounds, keys per item. */
static void count_node(index_build *b, int32_t depth)
{
    b->path_units += depth;
    if (depth > b->x->max_depth) b->x->max_depth = depth;
}

static void count_key(index_build *b, itemset_node *e, int32_t, uint32_t rank)
{
    b->x->key_count++;
    while (b->x->rank_bits < 32 && (rank >> b->x->rank_bits) != 0) b->x->rank_bits++;
    const int32_t *items;
    int32_t n = key_items(b, e, &items);
    for (int32_t i = 0; i < n; i++) b->frequency[items[i]]++;
}

/* Walk 2: keys filed under each item, counted in start[x + 1] for now. */
static void no_node(index_build *, int32_t) {}

static void file_key(index_build *b, itemset_node *e, int32_t, uint32_t)
{
    b->x->start[filing_item(b, e) + 1]++;
}

/* Walk 3: the keys and their nodes' slots in place. */
static void place_node(index_build *b, int32_t depth)
{
    b->node_path = (uint32_t)b->path_units;
    for (int32_t j = 0; j < depth; j++) b->x->paths[b->path_units++] = b->path[j];
}

static void place_key(index_build *b, itemset_node *e, int32_t depth, uint32_t rank)
{
    item_index *x = b->x;
    uint32_t at = b->cursor[filing_item(b, e)]++;
    filed_key *k = &x->keys[at];
    x->nodes[at] = e;
    k->rank = rank;
    k->depth = depth;
    k->path = b->node_path;
    const int32_t *items;
    int32_t n = key_items(b, e, &items);
    for (int32_t i = 0; i < n; i++) wide_signature_add(x->signatures + 2 * (int64_t)at, items[i]);
}

static void build_one(rule_set *rs, itemset_table *t, int32_t key_size, int32_t max_items)
{
    if (t == nullptr || t->root == nullptr) return;
    index_build b;
    __builtin_memset(&b, 0, sizeof b);
    b.rs = rs;
    b.t = t;
    b.key_size = key_size;
    int64_t nodes = t->node_count > 0 ? t->node_count : 1;
    int32_t items = rs->dict->item_count;
    b.stack = (trie_node **)pool_take(rs, nodes * (int64_t)sizeof(trie_node *));
    b.depths = (int32_t *)pool_take(rs, nodes * (int64_t)sizeof(int32_t));
    b.slots = (uint16_t *)pool_take(rs, nodes * (int64_t)sizeof(uint16_t));
    b.path = (uint16_t *)pool_take(rs, ((int64_t)max_items + 1) * (int64_t)sizeof(uint16_t));
    b.scratch = (int32_t *)pool_take(rs, ((int64_t)max_items + 1) * (int64_t)sizeof(int32_t));
    b.frequency = (uint32_t *)pool_take(rs, ((int64_t)items + 1) * (int64_t)sizeof(uint32_t));
    b.cursor = (uint32_t *)pool_take(rs, ((int64_t)items + 1) * (int64_t)sizeof(uint32_t));
    item_index *x = (item_index *)arena_zeroed(rs, sizeof(item_index));
    x->item_count = items;
    b.x = x;

    walk_trie(&b, count_node, count_key);
    x->start = (uint32_t *)arena_zeroed(rs, ((int64_t)items + 2) * (int64_t)sizeof(uint32_t));
    walk_trie(&b, no_node, file_key);
    for (int32_t i = 0; i <= items; i++) x->start[i + 1] += x->start[i];
    for (int32_t i = 0; i <= items; i++) b.cursor[i] = x->start[i];

    x->signatures = (uint64_t *)arena_zeroed(rs, 2 * (int64_t)x->key_count * (int64_t)sizeof(uint64_t));
    x->nodes = (itemset_node **)arena_zeroed(rs, (int64_t)x->key_count * (int64_t)sizeof(itemset_node *));
    x->keys = (filed_key *)arena_zeroed(rs, (int64_t)x->key_count * (int64_t)sizeof(filed_key));
    x->paths = (uint16_t *)arena_zeroed(rs, b.path_units * (int64_t)sizeof(uint16_t));
    b.path_units = 0;
    walk_trie(&b, place_node, place_key);

    void *scratch[] = {b.stack, b.depths, b.slots, b.path, b.scratch, b.frequency, b.cursor};
    for (void *p : scratch) pool_give(rs, p);
    t->by_item = x;
}

/* The association index. First the keys of every table are laid out as records in the
   lists of their first items (the root's keys apart), counted and placed by two walks
   over the tries, and each list is sorted where it lies into the order of the walks;
   read in the order of a basket scan without shared slots, that gives every key its
   walk rank. Then each record is copied, in walk-rank order, into the list of its item
   held by the fewest keys, so those lists ascend by walk rank too. The first layout is
   scratch and goes back to the pool. */

/* Walk 1: keys per first-item list, record units, the depth and rank bounds. */
static void count_assoc_key(index_build *b, itemset_node *e, int32_t depth, uint32_t rank)
{
    assoc_index *a = b->a;
    a->key_count++;
    b->cursor[assoc_list(a, b->key_size, depth > 0 ? e->items[0] : a->item_count) + 1]++;
    if (depth > a->max_depth) a->max_depth = depth;
    while (a->rank_bits < 32 && (rank >> a->rank_bits) != 0) a->rank_bits++;
    b->units += ASSOC_RECORD_HEAD + b->key_size;
}

/* Walk 2: each key's record behind the ones of its first-item list placed before it. */
static void place_assoc_key(index_build *b, itemset_node *e, int32_t depth, uint32_t rank)
{
    assoc_index *a = b->a;
    int32_t s = b->key_size;
    uint32_t i = b->cursor[assoc_list(a, s, depth > 0 ? e->items[0] : a->item_count)]++;
    int32_t *r = b->walk_records + a->size_units[s - a->low] + (int64_t)i * (ASSOC_RECORD_HEAD + s);
    r[0] = e->number;
    r[1] = s | (depth << 16);
    r[2] = (int32_t)rank;
    r[3] = 0;
    __builtin_memcpy(r + ASSOC_RECORD_HEAD, e->items, (size_t)s * sizeof(int32_t));
}

/* The order of a first-item list: true when record x comes before record y of the
   same list. */
static int assoc_before(const int32_t *x, const int32_t *y)
{
    int32_t dx = assoc_record_depth(x), dy = assoc_record_depth(y);
    int32_t common = dx < dy ? dx : dy;
    for (int32_t j = 1; j < common; j++)
        if (x[ASSOC_RECORD_HEAD + j] != y[ASSOC_RECORD_HEAD + j])
            return x[ASSOC_RECORD_HEAD + j] > y[ASSOC_RECORD_HEAD + j];
    if (dx != dy) return dx < dy;
    return (uint32_t)x[2] < (uint32_t)y[2];
}

/* Merge sort of the n records of one list, `len` int32 units each, by assoc_before;
   `tmp` has room for n records. */
static void sort_list_records(int32_t *rec, int32_t *tmp, int64_t n, int32_t len)
{
    size_t bytes = (size_t)len * sizeof(int32_t);
    for (int64_t width = 1; width < n; width *= 2) {
        for (int64_t lo = 0; lo < n; lo += 2 * width) {
            int64_t mid = lo + width < n ? lo + width : n;
            int64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int64_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi) {
                int from_right = assoc_before(rec + j * len, rec + i * len);
                __builtin_memcpy(tmp + (o++) * len, rec + (from_right ? j++ : i++) * len, bytes);
            }
            for (; i < mid; i++) __builtin_memcpy(tmp + (o++) * len, rec + i * len, bytes);
            for (; j < hi; j++) __builtin_memcpy(tmp + (o++) * len, rec + j * len, bytes);
        }
        __builtin_memcpy(rec, tmp, (size_t)n * bytes);
    }
}

/* A list start per item and key size: past this many bytes (rules of many sizes over a
   large dictionary) and more than 64 per itemset, the walks score alone. */
#define ASSOC_LIST_BYTES_FREE (4 << 20)

/* Both walks over every table. */
static void walk_assoc_tables(index_build *b, int32_t low, int32_t high, key_visit_fn on_key)
{
    for (int32_t s = low; s <= high; s++) {
        b->t = b->rs->itemset_tables[s];
        b->key_size = s;
        if (b->t != nullptr && b->t->root != nullptr) walk_trie(b, no_node, on_key);
    }
}

/* The records of size s in walk-rank order: the root's list, then the first-item
   lists from the last item to the first; `visit` gets each. */
typedef void (*record_visit_fn)(index_build *b, int32_t *r, int32_t s);

static void in_walk_order(index_build *b, const uint32_t *walk_start, int32_t s, record_visit_fn visit)
{
    const assoc_index *a = b->a;
    for (int32_t x = a->item_count; x >= 0; x--) {
        int32_t l = assoc_list(a, s, x);
        for (uint32_t i = walk_start[l]; i < walk_start[l + 1]; i++)
            visit(b, b->walk_records + a->size_units[s - a->low] + (int64_t)i * (ASSOC_RECORD_HEAD + s), s);
    }
}

/* The list of a record in the index: its size and its item held by the fewest keys. */
static int32_t assoc_filing_list(const index_build *b, const int32_t *r, int32_t s)
{
    const assoc_index *a = b->a;
    const int32_t *key = r + ASSOC_RECORD_HEAD;
    int32_t best = a->item_count;
    for (int32_t i = 0; i < s; i++)
        if (best == a->item_count || b->frequency[key[i]] < b->frequency[best]) best = key[i];
    return assoc_list(a, s, best);
}

static void rank_record(index_build *b, int32_t *r, int32_t s)
{
    b->a->rank_number[b->next_rank] = r[0];
    r[3] = (int32_t)b->next_rank++;
    for (int32_t i = 0; i < s; i++) b->frequency[r[ASSOC_RECORD_HEAD + i]]++;
}

static void count_filed_record(index_build *b, int32_t *r, int32_t s) { b->a->start[assoc_filing_list(b, r, s) + 1]++; }

static void file_record(index_build *b, int32_t *r, int32_t s)
{
    assoc_index *a = b->a;
    uint32_t i = b->cursor[assoc_filing_list(b, r, s)]++;
    __builtin_memcpy((int32_t *)assoc_record(a, s, i), r, (size_t)(ASSOC_RECORD_HEAD + s) * sizeof(int32_t));
}

void build_assoc_index(rule_set *rs, int32_t low, int32_t high)
{
    int32_t items = rs->dict->item_count;
    int64_t list_bytes = (int64_t)(high - low + 1) * (items + 1) * (int64_t)sizeof(uint32_t);
    if (list_bytes > ASSOC_LIST_BYTES_FREE && list_bytes > 64 * (int64_t)rs->itemset_count) return;
    assoc_index *a = (assoc_index *)arena_zeroed(rs, sizeof(assoc_index));
    a->item_count = items;
    a->low = low;
    a->high = high;
    while (a->size_bits < 31 && ((high - low) >> a->size_bits) != 0) a->size_bits++;
    index_build b;
    __builtin_memset(&b, 0, sizeof b);
    b.rs = rs;
    b.a = a;
    int64_t nodes = 1;
    for (int32_t s = low; s <= high; s++)
        if (rs->itemset_tables[s] != nullptr) {
            if (rs->itemset_tables[s]->node_count > nodes) nodes = rs->itemset_tables[s]->node_count;
            a->fanout = rs->itemset_tables[s]->fanout;
        }
    int64_t lists = (int64_t)(high - low + 1) * (items + 1);
    b.stack = (trie_node **)pool_take(rs, nodes * (int64_t)sizeof(trie_node *));
    b.depths = (int32_t *)pool_take(rs, nodes * (int64_t)sizeof(int32_t));
    b.slots = (uint16_t *)pool_take(rs, nodes * (int64_t)sizeof(uint16_t));
    b.path = (uint16_t *)pool_take(rs, ((int64_t)high + 1) * (int64_t)sizeof(uint16_t));
    b.cursor = (uint32_t *)pool_take(rs, (lists + 1) * (int64_t)sizeof(uint32_t));
    b.frequency = (uint32_t *)pool_take(rs, ((int64_t)items + 1) * (int64_t)sizeof(uint32_t));
    uint32_t *walk_start = b.cursor;
    a->start = (uint32_t *)arena_zeroed(rs, (lists + 1) * (int64_t)sizeof(uint32_t));
    a->size_units = (int64_t *)arena_zeroed(rs, (int64_t)(high - low + 1) * (int64_t)sizeof(int64_t));
    walk_assoc_tables(&b, low, high, count_assoc_key);

    /* Lists go by size, so each size's keys and records follow one another. */
    int64_t longest = 0;
    for (int64_t l = 0; l < lists; l++) {
        if (walk_start[l + 1] > longest) longest = walk_start[l + 1];
        walk_start[l + 1] += walk_start[l];
    }
    int64_t units = 0;
    for (int32_t s = low; s <= high; s++) {
        uint32_t first = walk_start[(int64_t)(s - low) * (items + 1)];
        uint32_t past = walk_start[(int64_t)(s - low + 1) * (items + 1)];
        a->size_units[s - low] = units - (int64_t)first * (ASSOC_RECORD_HEAD + s);
        units += (int64_t)(past - first) * (ASSOC_RECORD_HEAD + s);
    }
    b.walk_records = (int32_t *)pool_take(rs, b.units * (int64_t)sizeof(int32_t));
    uint32_t *place = (uint32_t *)pool_take(rs, (lists + 1) * (int64_t)sizeof(uint32_t));
    __builtin_memcpy(place, walk_start, (size_t)(lists + 1) * sizeof(uint32_t));
    b.cursor = place;
    walk_assoc_tables(&b, low, high, place_assoc_key);

    int32_t *tmp = (int32_t *)pool_take(rs, longest * (ASSOC_RECORD_HEAD + high) * (int64_t)sizeof(int32_t));
    for (int64_t l = 0; l < lists; l++) {
        int64_t n = (int64_t)walk_start[l + 1] - walk_start[l];
        int32_t s = low + (int32_t)(l / (items + 1));
        if (n > 1)
            sort_list_records(b.walk_records + a->size_units[s - low] + (int64_t)walk_start[l] * (ASSOC_RECORD_HEAD + s),
                              tmp, n, ASSOC_RECORD_HEAD + s);
    }

    /* Walk ranks and keys per item, then the records in the lists of their rarest items. */
    a->rank_number = (int32_t *)arena_zeroed(rs, (int64_t)a->key_count * (int64_t)sizeof(int32_t));
    for (int32_t s = low; s <= high; s++) in_walk_order(&b, walk_start, s, rank_record);
    for (int32_t s = low; s <= high; s++) in_walk_order(&b, walk_start, s, count_filed_record);
    for (int64_t l = 0; l < lists; l++) {
        a->start[l + 1] += a->start[l];
        place[l] = a->start[l];
    }
    a->record_area = (int32_t *)arena_zeroed(rs, b.units * (int64_t)sizeof(int32_t));
    for (int32_t s = low; s <= high; s++) in_walk_order(&b, walk_start, s, file_record);

    a->size_mask = (uint64_t *)arena_zeroed(rs, ((int64_t)items + 1) * (int64_t)sizeof(uint64_t));
    for (int64_t l = 0; l < lists; l++)
        if (a->start[l + 1] != a->start[l]) {
            int64_t b = l / (items + 1);
            a->size_mask[l % (items + 1)] |= (uint64_t)1 << (b < ASSOC_MASK_WIDE ? b : ASSOC_MASK_WIDE);
        }

    a->signatures = (uint64_t *)arena_zeroed(rs, (int64_t)a->key_count * (int64_t)sizeof(uint64_t));
    for (int32_t s = low; s <= high; s++) {
        uint32_t first = a->start[(int64_t)(s - low) * (items + 1)];
        uint32_t past = a->start[(int64_t)(s - low + 1) * (items + 1)];
        for (uint32_t i = first; i < past; i++) {
            const int32_t *key = assoc_record(a, s, i) + ASSOC_RECORD_HEAD;
            uint64_t signature = 0;
            for (int32_t j = 0; j < s; j++) signature |= item_signature(key[j]);
            a->signatures[i] = signature;
        }
    }
    void *scratch[] = {b.stack, b.depths, b.slots, b.path, walk_start, place, b.frequency, b.walk_records, tmp};
    for (void *p : scratch) pool_give(rs, p);
    rs->by_item = a;
}

void build_item_indexes(rule_set *rs, int32_t low, int32_t high)
{
    if (rs->format == FORMAT_SEQUENCE) build_one(rs, rs->itemset_tables[0], SEQUENCE_KEYS, rs->max_lhs);
    else build_assoc_index(rs, low, high);
}
