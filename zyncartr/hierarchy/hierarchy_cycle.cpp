/*
** A cycle in the parent links (a is the parent of b and b of a) makes every item on it
** a parent; a transaction item on it is refused as one. The note names the cycle so
** the user sees the links to mend, not just the item. Floyd's walk finds it without
** marks or memory.
*/
#include "hierarchy_cycle.h"
#include "../host/host_binding.h"
#include "../rules/item_dict.h"

/* Items of a cycle shown before "..." */
#define CYCLE_ITEMS_SHOWN 20

void note_hierarchy_cycle(const item_entry *e)
{
    const item_entry *slow = e, *fast = e;
    for (;;) {
        if (fast == nullptr || fast->parent == nullptr) return;
        fast = fast->parent->parent;
        slow = slow->parent;
        if (fast == slow) break;
    }
    /* Start at the refused item when it is on the cycle itself. */
    const item_entry *start = slow;
    for (const item_entry *q = slow->parent;; q = q->parent) {
        if (q == e) start = e;
        if (q == slow) break;
    }
    slow = start;
    const host_services *svc = hs();
    svc->log_msg(LOG_NOTE "The item hierarchy has a cycle; each item below is the parent of the one before:");
    const item_entry *p = slow;
    for (int32_t shown = 0;; shown++) {
        if (shown == CYCLE_ITEMS_SHOWN) {
            svc->log_msg(LOG_NOTE_MORE "...");
            break;
        }
        svc->log_msg(LOG_NOTE_MORE "  %*s", (int)p->len, p->text);
        p = p->parent;
        if (p == slow) {
            svc->log_msg(LOG_NOTE_MORE "  %*s", (int)p->len, p->text);
            break;
        }
    }
}
