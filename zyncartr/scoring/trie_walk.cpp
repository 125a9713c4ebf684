/*
** The traversal shared by both scorers: a depth-first walk of one hash trie, entered
** only through child slots that the basket's own items select. A child is stacked with
** the position of the item that selected it (not the next one), so the walk below it
** still sees every later item; each trie node is expanded at most once (visited).
*/
#include "score_work.h"

int32_t trie_walk(itemset_table *t, score_work *w, const int32_t *items, int32_t count,
                  itemset_test_fn test, void *arg)
{
    int32_t found = 0;
    if (t == nullptr || t->root == nullptr) {
        w->match_count = 0;
        return 0;
    }
    int32_t sp = 0, nv = 0;
    trie_node *root = t->root;
    root->visited = 1;
    w->visited_nodes[nv++] = root;
    w->node_stack[sp] = root;
    w->pos_stack[sp++] = 0;
    while (sp > 0) {
        sp--;
        trie_node *node = w->node_stack[sp];
        int32_t p = w->pos_stack[sp];
        for (itemset_node *e = node->entries; e != nullptr; e = e->next)
            if (test(arg, e, found)) w->matches[found++] = e;
        if (node->children == nullptr) continue;
        for (int32_t k = p; k < count; k++) {
            trie_node *child = node->children[(uint32_t)items[k] % t->fanout];
            if (child == nullptr || child->visited != 0) continue;
            child->visited = 1;
            w->visited_nodes[nv++] = child;
            w->node_stack[sp] = child;
            w->pos_stack[sp++] = k;
        }
    }
    for (int32_t i = 0; i < nv; i++) w->visited_nodes[i]->visited = 0;
    w->match_count = found;
    return found;
}
