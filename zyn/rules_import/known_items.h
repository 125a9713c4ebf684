/*
** The real item names a user gives with --items for the arules forms, one a line, and
** the exact split of an item list between braces into them. arules writes the items of
** a list joined by commas without quotes, so an item whose name holds a comma
** ("Salt, Sea") cannot be told from two items without knowing the names.
*/
#ifndef ZYN_RULES_IMPORT_KNOWN_ITEMS_H
#define ZYN_RULES_IMPORT_KNOWN_ITEMS_H

#include <cstddef>
#include <string>
#include <unordered_set>

#include "imported_rules.h"

namespace zyn::rules_import {

struct KnownItems {
    std::string file;                     /* where the names were read, for messages */
    std::unordered_set<std::string> names;
    size_t longest = 0;                   /* bytes of the longest name               */
};

/* The names of a file's text: every line that is not empty is one name, exactly as
   written (blanks included). Throws ImportError when the file holds no name. */
KnownItems read_known_items(const std::string &text, const std::string &file);

/* The split of `list` (the text between the braces) at commas into pieces that are all
   known names. `ways` is 0 (no such split; `unsplit` is the rest of the list from the
   first comma after which no split goes on), 1 (`items` is it) or 2 (more than one). */
struct KnownSplit {
    int ways = 0;
    Items items;
    std::string unsplit;
};
KnownSplit split_into_known(const std::string &list, const KnownItems &known);

}  // namespace zyn::rules_import

#endif
