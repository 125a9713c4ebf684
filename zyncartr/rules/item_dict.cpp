/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "item_dict.h"

item_entry *dict_lookup(item_dict *, counted_text *, int) { return nullptr; }
item_entry *dict_insert(item_entry **, item_entry *e) { return e; }
