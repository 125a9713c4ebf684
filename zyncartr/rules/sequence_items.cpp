/*
** Splitting a sequence itemset into its items: an ISET value holds the items of one
** element of the sequence, separated by " & ". With a numeric target every item is
** right-justified in the target's text width, so that it is looked up in the same form
** as the formatted target values of the transactions.
*/
#include "rule_node.h"
#include "../text/padded_text.h"

int32_t split_next_item(const counted_text *itemset, counted_text *piece, int32_t target_width,
                        const char **cursor)
{
    const char *end = itemset->text + itemset->len;
    int32_t remaining = (int32_t)(end - *cursor);
    if (remaining <= 0) return 0;

    int32_t at = find_text(*cursor, remaining, ITEM_SEPARATOR, ITEM_SEPARATOR_LEN);
    int32_t len = at < 0 ? remaining : at;
    __builtin_memcpy(piece->text, *cursor, (size_t)len);
    piece->len = (uint16_t)len;
    *cursor = at < 0 ? end : *cursor + len + ITEM_SEPARATOR_LEN;

    if (target_width != 0 && len < target_width) {
        pad_copy(piece->text, len, piece->text, target_width);
        justify_text(piece->text, target_width, 'r', nullptr, nullptr);
        piece->len = (uint16_t)target_width;
    }
    return 1;
}
