// The keys a basket finds through the item indexes come in the order of the trie walks,
// which is the order of a customer's rows: checked against trie_walk itself on random
// rules and baskets over tries made deep and crowded (two keys a node, seven child
// slots, so that basket items often share a slot and the codes and sort are taken too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "support/rule_list.h"
#include "support/test_host.h"
#include "zyncartr/rules/item_index.h"
#include "zyncartr/rules/rule_index.h"
#include "zyncartr/rules/rule_node.h"
#include "zyncartr/scoring/score_work.h"

namespace {

// A rule list together with the steps that make it searchable. Rules are added first and build()
// is called once after them, because the tables and indexes are made from the list as it stands
// then.
struct IndexRun : RuleList {
    IndexRun(int16_t format, int no_rhs, int leaf, int fanout) : RuleList(format, no_rhs)
    {
        run.opt.leaf_capacity = leaf;
        run.opt.fanout = fanout;
        run.opt.max_size = 64;
    }
    /* An end of the run here ends the test's step: its run_in_step gives the code. */
    void build()
    {
        // The three steps share run.opt and run.rs and go in this order: the tables of keys, the
        // rule index, then the scoring work area that the tests read as rs.scoring.
        create_itemset_tables(&run.opt, &run.rs);
        build_rule_index(&run.opt, &run.rs);
        setup_scoring(&run.opt, &run.rs);
    }
};

// Keys whose items are all in the basket (marked), as the association scorer tests them.
struct Marks {
    // Indexed by item number, nonzero for an item in the basket. The array is borrowed from the
    // work area, so the marks must stay set while a search uses this.
    const uint8_t *marks;
};
// Goes through the node's entry_count entries and passes over the negative ones, which are the
// separators of a sequence key. With entries 3, -1, 5, -1 it returns 1 when items 3 and 5 are both
// marked. A node with entry_count 0 passes whatever the marks are, so this test does not suit
// association nodes.
int32_t all_marked(void *arg, itemset_node *node, int32_t)
{
    const uint8_t *marks = ((Marks *)arg)->marks;
    for (int32_t i = 0; i < node->entry_count; i++)
        if (node->items[i] >= 0 && marks[node->items[i]] == 0) return 0;
    return 1;
}

// Draws a length from 0 to max_len - 1 and fills a set up to it, so the basket is ascending,
// without repeats, and may be empty. There must be at least max_len - 1 different items, or the
// loop would not end.
std::vector<int32_t> random_basket(std::mt19937 &rng, int items, int max_len)
{
    std::set<int32_t> b;
    int n = (int)(rng() % (unsigned)max_len);
    while ((int)b.size() < n) b.insert((int32_t)(rng() % (unsigned)items));
    return {b.begin(), b.end()};
}

TEST(FindOrder, AssociationKeysOfAllSizesComeInTheWalksOrder)
{
    zyn::test::TestHost host;
    EXPECT_EQ(host.run_in_step([&] {
        for (int no_rhs = 0; no_rhs < 2; no_rhs++) {
            IndexRun t(FORMAT_COUNTED, no_rhs, 2, 7);
            // Fixed seeds, one for each pass, so that a failing round can be repeated.
            std::mt19937 rng(5 + (unsigned)no_rhs);
            const int items = 30;
            for (int i = 0; i < 3000; i++) {
                int n_lhs = 1 + (int)(rng() % 4), n_rhs = (int)(rng() % 2);
                std::set<int32_t> distinct;
                while ((int)distinct.size() < n_lhs + n_rhs) distinct.insert((int32_t)(rng() % items));
                std::vector<int32_t> v(distinct.begin(), distinct.end());
                std::shuffle(v.begin(), v.end(), rng);
                // With no_rhs only the left side is sorted and a right item stays behind it;
                // otherwise the whole key is sorted. For 9, 4, 2 with two left items the key is 4,
                // 9, 2 with no_rhs and 2, 4, 9 without.
                std::sort(v.begin(), v.begin() + (no_rhs ? n_lhs : n_lhs + n_rhs));
                t.add(v, n_lhs, n_rhs, i);
            }
            t.build();
            rule_set &rs = t.run.rs;
            ASSERT_NE(rs.by_item, nullptr);
            score_work *w = rs.scoring;
            // The key is the left side alone under no_rhs and the whole rule otherwise, so the
            // range of sizes comes from different fields.
            int low = no_rhs ? rs.min_lhs : rs.min_items, high = no_rhs ? rs.max_lhs : rs.max_items;
            int fast = 0, sorted_by_code = 0, by_rank = 0;
            for (int round = 0; round < 3000; round++) {
                std::vector<int32_t> b = random_basket(rng, items, 14);
                std::vector<int32_t> want;
                // The expected list is one walk for each key size, shortest first, joined
                // together. Numbers are copied out after each walk because the next one fills
                // w->matches from the start again.
                for (int32_t s = low; s <= high; s++) {
                    for (int32_t v : b) w->item_marks[v] = 1;
                    // entry_count is 0 for association nodes: test the key's s items
                    struct SizeMarks {
                        const uint8_t *marks;
                        int32_t s;
                    } m{w->item_marks, s};
                    auto test = [](void *arg, itemset_node *node, int32_t) -> int32_t {
                        auto *sm = (SizeMarks *)arg;
                        for (int32_t i = 0; i < sm->s; i++)
                            if (sm->marks[node->items[i]] == 0) return 0;
                        return 1;
                    };
                    int32_t n = trie_walk(rs.itemset_tables[s], w, b.data(), (int32_t)b.size(), test, &m);
                    for (int32_t i = 0; i < n; i++) want.push_back(w->matches[i]->number);
                    for (int32_t v : b) w->item_marks[v] = 0;
                }
                for (int32_t v : b) w->item_marks[v] = 1;
                const int32_t *numbers = nullptr;
                int32_t n = find_association_keys(&rs, w, b.data(), (int32_t)b.size(), low, high, &numbers);
                // Cleared before the count is looked at, so that a round left by the continue
                // below has no marks remaining for the next basket.
                for (int32_t v : b) w->item_marks[v] = 0;
                // A negative count means that the index gave no answer for this basket, so there
                // is nothing to compare. The bound on fast below keeps such rounds under 100 of
                // the 3000.
                if (n < 0) continue;
                fast++;
                std::set<uint32_t> slots;
                // The slot is the remainder by the fanout of 7: items 3 and 10 share slot 3. Fewer
                // slots than items means that at least two items share one.
                for (int32_t v : b) slots.insert((uint32_t)v % 7);
                if (slots.size() < b.size()) sorted_by_code++;
                else if (n > 1) by_rank++;
                std::vector<int32_t> got;
                for (int32_t i = 0; i < n; i++) got.push_back(numbers[i]);
                // Comparing whole vectors checks the order as well as which keys were found and
                // how often.
                ASSERT_EQ(got, want) << "round " << round << " no_rhs " << no_rhs;
            }
            EXPECT_GT(fast, 2900);
            EXPECT_GT(sorted_by_code, 1000);   // baskets whose items share slots
            EXPECT_GT(by_rank, 200);           // the others, of two keys or more, by walk rank
            // The work area is used again for each basket, so the marks, slots and rank bits must
            // all be back at zero. The word counts round up: 100 keys take 2 entries of words and
            // 1 of top.
            for (int32_t i = 0; i <= rs.dict->item_count; i++) ASSERT_EQ(w->item_marks[i], 0);
            for (int32_t h = 0; h < 7; h++) ASSERT_EQ(w->slot_first[h], 0);
            for (int32_t i = 0; i < (rs.by_item->key_count + 63) / 64; i++) ASSERT_EQ(w->ranks.words[i], 0u);
            for (int32_t i = 0; i < (rs.by_item->key_count + 4095) / 4096; i++) ASSERT_EQ(w->ranks.top[i], 0u);
        }
    }), -1);
}

TEST(FindOrder, SequenceKeysComeInTheWalksOrder)
{
    zyn::test::TestHost host;
    EXPECT_EQ(host.run_in_step([&] {
        for (int no_rhs = 0; no_rhs < 2; no_rhs++) {
            IndexRun t(FORMAT_SEQUENCE, no_rhs, 2, 7);
            std::mt19937 rng(17 + (unsigned)no_rhs);
            const int items = 25;
            for (int i = 0; i < 2000; i++) {
                int elements = 1 + (int)(rng() % 3);
                std::vector<int32_t> entries;
                for (int e = 0; e < elements; e++) {
                    int k = 1 + (int)(rng() % 2);
                    for (int j = 0; j < k; j++) entries.push_back((int32_t)(rng() % items));   // repeats too
                    // Each element is closed by -1, the last one too. Elements {4, 4} and {7}
                    // become 4, 4, -1, 7, -1, which is added with length 5 and 2 elements.
                    entries.push_back(-1);
                }
                t.add(entries, (int)entries.size(), elements, i);
            }
            t.build();
            rule_set &rs = t.run.rs;
            score_work *w = rs.scoring;
            int fast_paths = 0;
            for (int round = 0; round < 3000; round++) {
                std::vector<int32_t> b = random_basket(rng, items, 12);
                for (int32_t v : b) w->item_marks[v] = 1;
                Marks m{w->item_marks};
                // Sequence keys of all lengths are looked up in table 0, so one walk gives the
                // whole expected order. The marks stay set until find_keys has run as well, since
                // both searches test keys through m.
                int32_t n = trie_walk(rs.itemset_tables[0], w, b.data(), (int32_t)b.size(), all_marked, &m);
                std::vector<int32_t> want;
                for (int32_t i = 0; i < n; i++) want.push_back(w->matches[i]->number);
                n = find_keys(rs.itemset_tables[0], w, b.data(), (int32_t)b.size(), all_marked, &m);
                for (int32_t v : b) w->item_marks[v] = 0;
                std::vector<int32_t> got;
                for (int32_t i = 0; i < n; i++) got.push_back(w->matches[i]->number);
                ASSERT_EQ(got, want) << "round " << round << " no_rhs " << no_rhs;
                // Counts the rounds with two keys or more, the only ones in which a wrong order
                // could show.
                fast_paths += n > 1;
            }
            EXPECT_GT(fast_paths, 1000);
            for (int32_t h = 0; h < 7; h++) ASSERT_EQ(w->slot_first[h], 0);
        }
    }), -1);
}

}  // namespace
