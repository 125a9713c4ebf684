/*
** The occurrence lists of one basket: for every item of the basket, its occurrences
** linked in time order, ties in observation order; and the basket's distinct items in
** ascending order, which steer the trie walk. On time-ordered data every occurrence is
** pushed at the head of its list; an observation that comes out of time order is put
** in its place. Entries without a time (missing) cannot take part in a sequence and are
** not linked.
*/
#include "sequence_match.h"
#include "../rules/rule_node.h"

/* Links occ into the list at *head: before the first occurrence not earlier than it.
   Entries are linked from the last to the first, so an equal time stays behind it. */
static void link_in_time(occurrence **head, occurrence *occ)
{
    occurrence **at = head;
    while (*at != nullptr && (*at)->time < occ->time) at = &(*at)->next;
    occ->next = *at;
    *at = occ;
}

void prepare_occurrences(basket *b)
{
    seq_context *ctx = b->seq;
    int32_t dc = 0;
    for (int32_t r = b->item_count - 1, k = 0; r >= 0; r--, k++) {
        int32_t item = b->item_numbers[r];
        if (ctx->item_marks[item] == 0) {
            ctx->item_marks[item] = 1;
            ctx->distinct_items[dc++] = item;
        }
        double t = b->times[r];
        if (value_is_missing(t)) continue;
        occurrence *occ = &ctx->occurrences[k];
        occ->time = t;
        link_in_time(&ctx->occurrence_heads[item], occ);
    }
    ctx->distinct_count = dc;
    for (int32_t r = 0; r < b->item_count; r++) ctx->item_marks[b->item_numbers[r]] = 0;
    sort_ascending(ctx->distinct_items, dc);
}

void clear_occurrences(basket *b)
{
    seq_context *ctx = b->seq;
    for (int32_t r = 0; r < b->item_count; r++) ctx->occurrence_heads[b->item_numbers[r]] = nullptr;
}
