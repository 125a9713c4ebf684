/*
** The item names of --items for the arules forms, and the split of an item list into
** them: every comma of the list either ends an item or belongs to one, and the split
** taken is the only one whose pieces are all known names.
*/
#include <algorithm>
#include <vector>

#include "known_items.h"
#include "source_text.h"

namespace zyn::rules_import {

KnownItems read_known_items(const std::string &text, const std::string &file)
{
    KnownItems known;
    known.file = file;
    for (const SourceLine &l : split_lines(text)) {
        if (l.text.empty()) continue;
        known.longest = std::max(known.longest, l.text.size());
        known.names.insert(l.text);
    }
    if (known.names.empty())
        throw ImportError(file, 0, "", "expected the item names, one a line; the file holds none");
    return known;
}

KnownSplit split_into_known(const std::string &list, const KnownItems &known)
{
    /* Cut points: before the list, after each comma, and past the end. ways[j] counts
       (up to 2) the splits of the list up to cut j into known names; from[j] is the cut
       where the last piece of the first such split begins. */
    std::vector<size_t> cuts{0};
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == ',') cuts.push_back(i + 1);
    cuts.push_back(list.size() + 1);
    const size_t n = cuts.size();
    std::vector<int> ways(n, 0);
    std::vector<size_t> from(n, 0);
    ways[0] = 1;
    size_t reached = 0;
    for (size_t j = 1; j < n; ++j) {
        for (size_t i = j; i-- > 0;) {
            const size_t length = cuts[j] - 1 - cuts[i];
            if (length > known.longest) break;
            if (ways[i] == 0 || known.names.count(list.substr(cuts[i], length)) == 0) continue;
            if (ways[j] == 0) from[j] = i;
            ways[j] = std::min(2, ways[j] + ways[i]);
        }
        if (ways[j] > 0) reached = j;
    }
    KnownSplit split;
    split.ways = ways[n - 1];
    if (split.ways == 0) {
        split.unsplit = list.substr(std::min(cuts[reached], list.size()));
        return split;
    }
    for (size_t j = n - 1; j > 0; j = from[j]) split.items.push_back(list.substr(cuts[from[j]], cuts[j] - 1 - cuts[from[j]]));
    std::reverse(split.items.begin(), split.items.end());
    return split;
}

}  // namespace zyn::rules_import
