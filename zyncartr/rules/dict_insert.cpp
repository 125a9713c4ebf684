/*
** Insertion into the item dictionary's threaded AVL tree. An absent child is a thread:
** the left one points to the in-order predecessor, the right one to the successor, and
** the bare value DICT_THREAD_NONE means there is none. Rotations keep the threading, so
** every absent child carries the thread mark after every insertion.
*/
#include "item_dict.h"
#include "../text/padded_text.h"

static dict_link as_child(item_entry *e) { return (dict_link)e; }
static dict_link as_thread(item_entry *e) { return (dict_link)e | 1u; }

/* The link on side `dir` (-1 left, +1 right). */
static dict_link *side(item_entry *e, int dir) { return dir < 0 ? &e->left : &e->right; }

/*
** Rebalances the subtree of `a`, which leans to `dir` by two after an insertion on that
** side, and returns the new top of the subtree. With dir -1 (the mirror for +1):
**   single:  b = a.left leans left;  b comes up, a.left takes b.right.
**   double:  b leans right, c = b.right comes up; b.right takes c.left, a.left c.right.
** A link that moves and is a thread becomes a thread to the node that gave it up.
*/
static item_entry *rebalance(item_entry *a, int dir)
{
    item_entry *b = dict_ptr(*side(a, dir));
    if (b->balance == dir) {
        dict_link inner = *side(b, -dir);
        *side(a, dir) = dict_is_thread(inner) ? as_thread(b) : inner;
        *side(b, -dir) = as_child(a);
        a->balance = 0;
        b->balance = 0;
        return b;
    }
    item_entry *c = dict_ptr(*side(b, -dir));
    dict_link c_out = *side(c, dir);    /* goes to b */
    dict_link c_in = *side(c, -dir);    /* goes to a */
    *side(b, -dir) = dict_is_thread(c_out) ? as_thread(c) : c_out;
    *side(a, dir) = dict_is_thread(c_in) ? as_thread(c) : c_in;
    *side(c, dir) = as_child(b);
    *side(c, -dir) = as_child(a);
    if (c->balance == dir) {
        a->balance = (int16_t)-dir;
        b->balance = 0;
    } else if (c->balance == -dir) {
        a->balance = 0;
        b->balance = (int16_t)dir;
    } else {
        a->balance = 0;
        b->balance = 0;
    }
    c->balance = 0;
    return c;
}

item_entry *dict_insert(item_entry **root, item_entry *e)
{
    if (*root == nullptr) {
        e->left = DICT_THREAD_NONE;
        e->right = DICT_THREAD_NONE;
        e->balance = 0;
        *root = e;
        return e;
    }

    /* Walk down, remembering the path. A balanced tree of any size that fits in memory
       is far shallower than DICT_PATH_MAX. */
    item_entry *path[DICT_PATH_MAX];
    int dirs[DICT_PATH_MAX];
    int depth = 0;
    item_entry *n = *root;
    for (;;) {
        int32_t c = compare_padded(e->text, e->len, n->text, n->len);
        if (c == 0) return n;
        int dir = c < 0 ? -1 : 1;
        path[depth] = n;
        dirs[depth] = dir;
        depth++;
        dict_link next = *side(n, dir);
        if (dict_is_thread(next)) {
            /* The new leaf inherits n's thread on this side and threads back to n. */
            *side(e, dir) = next;
            *side(e, -dir) = as_thread(n);
            *side(n, dir) = as_child(e);
            break;
        }
        n = dict_ptr(next);
    }
    e->balance = 0;

    /* Climb back while subtrees grew higher. */
    for (int i = depth - 1; i >= 0; i--) {
        item_entry *a = path[i];
        int dir = dirs[i];
        if (a->balance == 0) {
            a->balance = (int16_t)dir;
            continue;
        }
        if (a->balance == -dir) {
            a->balance = 0;
            break;
        }
        item_entry *top = rebalance(a, dir);
        if (i == 0) *root = top;
        else *side(path[i - 1], dirs[i - 1]) = as_child(top);
        break;
    }
    return e;
}
