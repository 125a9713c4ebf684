/*
** The item dictionary's hash index: the transaction reader looks every observation's
** item up without inserting, and most of those texts are not in the dictionary, so a
** descent of the tree to a leaf is replaced by one hash and, nearly always, one or two
** tag reads. The index is built from the tree at the first such lookup, when hierarchy
** and rules are loaded, and is kept up to date by any insertion after that. When its
** memory is refused the dictionary simply goes on searching the tree.
*/
#include "item_dict.h"
#include "../host/host_binding.h"
#include "../memory/work_arena.h"
#include "../text/padded_text.h"

static const uint64_t k_hash_seed = 0x243F6A8885A308D3ull;
static const uint64_t k_hash_mul = 0x9E3779B97F4A7C15ull;
static const uint64_t k_fmix_mul1 = 0xFF51AFD7ED558CCDull;
static const uint64_t k_fmix_mul2 = 0xC4CEB9FE1A85EC53ull;
static const uint32_t k_most_slots = 0x80000000u;   /* the mask is a uint32 */

static inline uint64_t load8(const uint8_t *p)
{
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return w;
}

static inline uint64_t load4(const uint8_t *p)
{
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return w;
}

static inline uint64_t fold(uint64_t h, uint64_t w)
{
    h = (h ^ w) * k_hash_mul;
    return h ^ (h >> 29);
}

/* A word-at-a-time hash. The last one to eight bytes are read as one word too: from a
   text of eight bytes or more, the last eight bytes shifted to keep the unread ones;
   from a shorter one, pieces that together cover every byte. No byte outside the text
   is read. The length is part of the seed, so "ab" and "ab\0" part early. */
uint64_t dict_text_hash(const char *text, int32_t len)
{
    const uint8_t *p = (const uint8_t *)text;
    uint64_t h = k_hash_seed ^ ((uint64_t)(uint32_t)len * k_hash_mul);
    int32_t n = len;
    while (n > 8) {
        h = fold(h, load8(p));
        p += 8;
        n -= 8;
    }
    uint64_t w = 0;
    if (len >= 8) w = load8(p + n - 8) >> (8 * (8 - n));
    else if (n >= 4) w = load4(p) | (load4(p + n - 4) << 32);
    else if (n > 0) w = (uint64_t)p[0] | ((uint64_t)p[n / 2] << 8) | ((uint64_t)p[n - 1] << 16);
    h = fold(h, w);
    h ^= h >> 33;
    h *= k_fmix_mul1;
    h ^= h >> 33;
    h *= k_fmix_mul2;
    h ^= h >> 33;
    return h;
}

static inline uint32_t tag_of(uint64_t h) { return (uint32_t)(h >> 32) | 1u; }

/* Files an entry under its hash; the index has an empty slot (load at most one half). */
static void file_entry(dict_hash *h, item_entry *e)
{
    uint64_t x = dict_text_hash(e->text, trimmed_length(e->text, e->len));
    uint32_t i = (uint32_t)x & h->mask;
    while (h->tags[i] != 0) i = (i + 1) & h->mask;
    h->tags[i] = tag_of(x);
    h->entries[i] = e;
    h->count += 1;
}

/* An empty index of `slots` slots (a power of two), or null when the memory is refused. */
static dict_hash *index_alloc(item_dict *d, uint64_t slots)
{
    if (slots > k_most_slots || d->arena == nullptr || d->arena->pool == nullptr) return nullptr;
    int64_t head = arena_round((int64_t)sizeof(dict_hash));
    int64_t bytes = head + (int64_t)slots * (int64_t)(sizeof(item_entry *) + sizeof(uint32_t));
    uint8_t *mem = (uint8_t *)hs()->pool_alloc(d->arena->pool, bytes, POOL_FLAGS_WORK_ZERO);
    if (mem == nullptr) return nullptr;
    dict_hash *h = (dict_hash *)mem;
    h->mask = (uint32_t)(slots - 1);
    h->count = 0;
    h->bytes = bytes;
    h->entries = (item_entry **)(mem + head);
    h->tags = (uint32_t *)(mem + head + (int64_t)slots * (int64_t)sizeof(item_entry *));
    return h;
}

static void index_free(item_dict *d, dict_hash *h)
{
    hs()->pool_free(d->arena->pool, h, h->bytes, h->bytes > INT32_MAX ? POOL_FREE_UNSIZED : 0);
}

dict_hash *dict_hash_build(item_dict *d)
{
    uint64_t count = 0;
    for (item_entry *e = dict_first(d->root); e != nullptr; e = dict_next(e)) count++;
    uint64_t slots = DICT_HASH_MIN_SLOTS;
    while (slots < count * DICT_HASH_SLOTS_PER_ENTRY) slots *= 2;
    dict_hash *h = index_alloc(d, slots);
    if (h == nullptr) {
        d->hash = DICT_HASH_REFUSED;
        return DICT_HASH_REFUSED;
    }
    for (item_entry *e = dict_first(d->root); e != nullptr; e = dict_next(e)) file_entry(h, e);
    d->hash = h;
    return h;
}

item_entry *dict_hash_find(const dict_hash *h, const char *text, int32_t len)
{
    int32_t n = trimmed_length(text, len);
    uint64_t x = dict_text_hash(text, n);
    uint32_t tag = tag_of(x);
    uint32_t i = (uint32_t)x & h->mask;
    for (;;) {
        uint32_t t = h->tags[i];
        if (t == 0) return nullptr;
        if (t == tag) {
            item_entry *e = h->entries[i];
            /* the usual hit: the same bytes; otherwise equal only as padded texts */
            if (e->len == n && __builtin_memcmp(text, e->text, (size_t)n) == 0) return e;
            if (compare_padded(text, n, e->text, e->len) == 0) return e;
        }
        i = (i + 1) & h->mask;
    }
}

void dict_hash_add(item_dict *d, item_entry *e)
{
    dict_hash *h = d->hash;
    if (h == nullptr || h == DICT_HASH_REFUSED) return;
    uint64_t slots = (uint64_t)h->mask + 1;
    if ((uint64_t)(h->count + 1) * 2 > slots) {
        /* Twice the slots, every entry filed again; without the memory, an index that
           missed this entry would be wrong, so it goes and the tree answers alone. */
        dict_hash *g = index_alloc(d, slots * 2);
        if (g == nullptr) {
            index_free(d, h);
            d->hash = DICT_HASH_REFUSED;
            return;
        }
        for (uint64_t i = 0; i < slots; i++)
            if (h->tags[i] != 0) file_entry(g, h->entries[i]);
        index_free(d, h);
        d->hash = h = g;
    }
    file_entry(h, e);
}
