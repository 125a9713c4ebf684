/*
** Edit distance with neighbour swaps (NO_RSH is one edit from NO_RHS) and the choice of
** the nearest candidate.
*/
#include "suggestions.h"

#include <algorithm>

#include "../core/text.h"

namespace zyn::parser {

// Fills a table in which d[i][j] is the cost of turning the first i characters of one word into
// the first j of the other, then offers the candidate with the lowest final cost if it passes a
// cut-off.
int edit_distance(std::string_view a, std::string_view b)
{
    auto same = [](char x, char y) { return upcase_char(x) == upcase_char(y); };
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = int(i);
    for (size_t j = 0; j <= m; ++j) d[0][j] = int(j);
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            int cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
            // A swap of neighbours goes back two rows and two columns, so both letters are paid
            // for with one edit.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

std::string nearest_word(std::string_view word, const std::vector<std::string> &candidates)
{
    std::string best;
    int best_d = 0;
    for (const std::string &c : candidates) {
        int d = edit_distance(word, c);
        if (best.empty() || d < best_d) {
            best = c;
            best_d = d;
        }
    }
    // Two edits pass for a five-letter word (4 < 5) but not for a four-letter one (4 >= 4).
    if (best.empty() || best_d > 2 || 2 * best_d >= int(word.size())) return "";
    return best;
}

}  // namespace zyn::parser
