/*
** The item dictionary: one table of items for the whole run, turning every item text
** into a dense item number (0, 1, 2, ... in order of first appearance). It is a threaded
** AVL tree keyed by blank-extended text comparison; entries also carry the hierarchy
** link of each item and the transaction reader's basket mark. Lookups, inserting or not
** (one per rule item and per transaction observation), go through a hash index over the
** same entries; the tree stays the one source of truth and the index only points into it.
*/
#ifndef ZYNCARTR_RULES_ITEM_DICT_H
#define ZYNCARTR_RULES_ITEM_DICT_H

#include "../run_records.h"

#define ITEM_ROLE_PARENT 254     /* role of an item that is a parent in the hierarchy */
#define DICT_THREAD_NONE 1       /* a thread link that points nowhere                 */
#define DICT_PATH_MAX 90         /* deepest insertion path remembered                 */

/* Counted text: a 16-bit length followed by the bytes. */
struct counted_text {
    uint16_t len;
    char text[1];            /* len bytes (the buffer is larger)                     */
};
#define COUNTED_TEXT_HEAD 2  /* bytes before the text                                */

/* A link whose lowest bit is 1 is a thread, not a child. */
typedef uintptr_t dict_link;

struct item_entry {
    dict_link left;          /* left child, or thread to the in-order predecessor     */
    dict_link right;         /* right child, or thread to the in-order successor      */
    int16_t balance;         /* -1 left higher, 0 even, +1 right higher               */
    item_entry *parent;      /* the item's parent in the hierarchy, or null           */
    int32_t item_no;         /* the item number                                       */
    uint8_t in_basket;       /* 1 while the entry is in the basket being built        */
    uint8_t role;            /* ITEM_ROLE_PARENT, or 0                                */
    uint16_t len;            /* key length                                            */
    char text[];             /* key text, len bytes                                   */
};

/*
** The hash index over the entries, in one allocation from the arena's pool: this record,
** then the entry of every slot, then the tag of every slot. Open addressing with linear
** probing over a power-of-two number of slots. An entry is filed under the hash of its
** text without trailing blanks, so texts that differ only by trailing blanks meet in
** the same chain. The tag is the high half of the hash with the lowest bit set, so 0
** marks an empty slot and a probe compares text only when the tags agree.
*/
#define DICT_HASH_MIN_SLOTS 64          /* fewest slots of an index                        */
#define DICT_HASH_SLOTS_PER_ENTRY 2     /* at least this many slots per entry when built   */
#define DICT_HASH_REFUSED ((dict_hash *)(uintptr_t)1)  /* item_dict.hash: no index to be had */

struct dict_hash {
    uint32_t mask;           /* slots - 1                                             */
    int32_t count;           /* entries filed                                         */
    int64_t bytes;           /* size of the allocation holding the index              */
    item_entry **entries;    /* per slot: the entry, valid where the tag is not 0     */
    uint32_t *tags;          /* per slot: the entry's hash tag, 0 for an empty slot   */
};

static inline int dict_is_thread(dict_link l) { return (l & 1u) != 0; }
static inline item_entry *dict_ptr(dict_link l) { return (item_entry *)(l & ~(uintptr_t)1); }

/* The in-order walk through the threads: the first entry, then each one's successor;
   null after the last (a bare thread value holds no pointer). */
static inline item_entry *dict_first(item_entry *root)
{
    item_entry *e = root;
    while (e != nullptr && !dict_is_thread(e->left)) e = dict_ptr(e->left);
    return e;
}

static inline item_entry *dict_next(item_entry *e)
{
    if (dict_is_thread(e->right)) return dict_ptr(e->right);
    return dict_first(dict_ptr(e->right));
}

item_entry *dict_lookup(item_dict *d, counted_text *key, int insert);

/* A number formatted as text is right-justified in its variable's width. Its own text,
   the key of every numeric value wherever it comes from (TARGET, rule items, hierarchy
   links), is that text without the blanks before it, as a character variable holds
   the same number: 244 read as a number and "244" read as a text are one item. Returns
   how many blanks were dropped. */
int32_t number_own_text(counted_text *t);

/* A text already normalised, looked up without insertion and without building the
   index: through the index when there is one, else in the tree. Reads only. */
item_entry *dict_find(const item_dict *d, const char *text, int32_t len);
item_entry *dict_insert(item_entry **root, item_entry *e);

/* The index (dict_hash.cpp). dict_hash_build files every entry of the tree and returns
   the index, or DICT_HASH_REFUSED when its memory is refused; either is kept in d->hash.
   dict_hash_find looks a text up. dict_hash_add files an entry new to the tree, growing
   the index as needed, or drops the index when it cannot grow. */
dict_hash *dict_hash_build(item_dict *d);
item_entry *dict_hash_find(const dict_hash *h, const char *text, int32_t len);
void dict_hash_add(item_dict *d, item_entry *e);
uint64_t dict_text_hash(const char *text, int32_t len);

#endif
