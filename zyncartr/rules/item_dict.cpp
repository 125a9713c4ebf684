/*
** Item dictionary lookup: normalises the text when NORM is set, asks the hash index (or,
** when its memory was refused, searches the threaded AVL tree by blank-extended
** comparison) and, when asked to, adds an absent text as a new entry with the next item
** number, filing it in the tree and the index. Entries are
** single bump allocations from the arena, sized for their text, never freed or moved.
*/
#include <stddef.h>

#include "item_dict.h"
#include "../host/host_binding.h"
#include "../memory/work_arena.h"
#include "../text/padded_text.h"

int32_t number_own_text(counted_text *t)
{
    int32_t lead = 0;
    while (lead < t->len && t->text[lead] == ' ') lead++;
    if (lead == 0) return 0;
    __builtin_memmove(t->text, t->text + lead, (size_t)(t->len - lead));
    t->len = (uint16_t)(t->len - lead);
    return lead;
}

item_entry *dict_find(const item_dict *d, const char *text, int32_t len)
{
    if (d->hash != nullptr && d->hash != DICT_HASH_REFUSED) return dict_hash_find(d->hash, text, len);
    dict_link at = (dict_link)d->root;
    while (at != 0 && !dict_is_thread(at)) {
        item_entry *e = dict_ptr(at);
        int32_t c = compare_padded(text, len, e->text, e->len);
        if (c == 0) return e;
        at = c < 0 ? e->left : e->right;
    }
    return nullptr;
}

item_entry *dict_lookup(item_dict *d, counted_text *key, int insert)
{
    if (d->normalize != 0) {
        /* Left-justify, keep the text without its blanks and upcase it, so that
           " apple" and "APPLE" are one item. */
        int32_t content = 0;
        justify_text(key->text, key->len, 'l', &content, nullptr);
        if (content > 0) hs()->text_upcase(key->text, content);
        key->len = (uint16_t)content;
    }

    /* The index is built at the first lookup, inserting or not, and grows with the
       tree: a rule's item texts are found by one hash, not by a descent of the tree
       that compares texts at every level. The tree answers alone only when the
       index's memory was refused. */
    if (d->hash == nullptr) dict_hash_build(d);
    item_entry *found = dict_find(d, key->text, key->len);
    if (found != nullptr || insert == 0) return found;

    int64_t bytes = arena_round((int64_t)offsetof(item_entry, text) + key->len);
    item_entry *e = (item_entry *)arena_alloc(d->arena, bytes);
    __builtin_memset(e, 0, (size_t)bytes);
    e->len = key->len;
    __builtin_memcpy(e->text, key->text, key->len);
    e->item_no = d->item_count++;
    if (key->len > 0 && key->text[0] == ' ') d->blank_led_keys = 1;
    item_entry *linked = dict_insert(&d->root, e);
    if (linked == e) dict_hash_add(d, e);
    return linked;
}
