/*
** The item dictionary: one table of items for the whole run, turning every item text
** into a dense item number (0, 1, 2, ... in order of first appearance). It is a threaded
** AVL tree keyed by blank-extended text comparison; entries also carry the hierarchy
** link of each item and the transaction reader's basket mark.
*/
#ifndef ZYNCARTR_RULES_ITEM_DICT_H
#define ZYNCARTR_RULES_ITEM_DICT_H

#include "../entry/run_records.h"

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

static inline int dict_is_thread(dict_link l) { return (l & 1u) != 0; }
static inline item_entry *dict_ptr(dict_link l) { return (item_entry *)(l & ~(uintptr_t)1); }

item_entry *dict_lookup(item_dict *d, counted_text *key, int insert);
item_entry *dict_insert(item_entry **root, item_entry *e);

#endif
