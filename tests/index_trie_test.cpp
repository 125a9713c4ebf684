// The rule index: the hash trie's filing and lookup rules, the index build's edge cases,
// the sort it relies on, and invariants checked over random rule sets of both kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "support/rule_list.h"
#include "support/test_host.h"
#include "zyncartr/rules/rule_index.h"
#include "zyncartr/rules/rule_node.h"

namespace {

// The framework builds a new fixture for each test, so no test sees the host state of another.
class IndexTest : public ::testing::Test {
protected:
    zyn::test::TestHost host;
};

TEST_F(IndexTest, SortAscendingMatchesStdSort)
{
    std::mt19937 rng(7);
    for (int n = 0; n <= 70; n++) {
        for (int round = 0; round < 5; round++) {
            std::vector<int32_t> v((size_t)n);
            // The remainder is 0 to 19, so values run from -5 to 14. Any array longer than 20 must
            // therefore hold duplicates.
            for (auto &x : v) x = (int32_t)(rng() % 20) - 5;   // duplicates and negatives
            std::vector<int32_t> want = v;
            std::sort(want.begin(), want.end());
            sort_ascending(v.data(), n);
            ASSERT_EQ(v, want) << "n " << n;
        }
    }
    for (int n : {702, 1578, 3551, 40000}) {   // past the gaps of the table, and beyond
        std::vector<int32_t> v((size_t)n);
        for (auto &x : v) x = (int32_t)(rng() % 100000);
        std::vector<int32_t> want = v;
        std::sort(want.begin(), want.end());
        sort_ascending(v.data(), n);
        ASSERT_EQ(v, want) << "n " << n;
    }
}

// An empty table set up as create_itemset_tables does.
itemset_table make_table(uint16_t leaf = DEFAULT_LEAF_CAPACITY, uint16_t fanout = DEFAULT_FANOUT)
{
    itemset_table t{};
    t.node_bytes = (int32_t)sizeof(trie_node);
    t.leaf_capacity = leaf;
    t.fanout = fanout;
    return t;
}

// The items lie directly behind the struct, so two items add 8 bytes before rounding. The memset
// leaves next null and entry_count zero. The memory belongs to the arena and is not freed here.
itemset_node *make_node(work_arena *a, std::vector<int32_t> items, int32_t number)
{
    int64_t bytes = arena_round((int64_t)(sizeof(itemset_node) + items.size() * 4));
    itemset_node *n = (itemset_node *)arena_alloc(a, bytes);
    std::memset(n, 0, (size_t)bytes);
    std::copy(items.begin(), items.end(), n->items);
    n->number = number;
    return n;
}

TEST_F(IndexTest, TwentyFirstKeyDescendsAndAlikeKeysStopAtTheirDepth)
{
    EXPECT_EQ(host.run_in_step([&] {
        ModuleRun run;
        work_arena *a = run.rs.arena;
        itemset_table t = make_table();
        // Keys {0, 501 i} hash to slot 0 at both levels: 20 stay at the root, 20 go one level
        // down, and the rest stop at depth 2, whose chain has no limit.
        std::vector<itemset_node *> nodes;
        for (int i = 0; i < 65; i++) {
            // The number equals the position in nodes, and the node's own items serve as its key.
            nodes.push_back(make_node(a, {0, 501 * i}, i));
            ASSERT_EQ(itemset_insert(&t, nodes.back(), 2, nodes.back()->items, a), 0);
            if (i == 19) {
                EXPECT_EQ(t.root->children, nullptr) << "the first 20 fit at the root";
            }
            if (i == 20) {
                ASSERT_NE(t.root->children, nullptr);
                EXPECT_EQ(trie_child(t.root, 0)->entries, nodes[20]);
            }
        }
        trie_node *d1 = trie_child(t.root, 0);
        trie_node *d2 = trie_child(d1, 0);
        // The 65 keys split as 20 + 20 + 25. At depth 2 both items of a key are used up, so the
        // last 25 have no further item to descend by and stay in one chain beyond the limit of 20.
        // Three nodes need two child arrays, one at the root and one at depth 1.
        EXPECT_EQ(t.root->entry_count, 20);
        EXPECT_EQ(d1->entry_count, 20);
        EXPECT_EQ(d2->entry_count, 25);
        EXPECT_EQ(d2->children, nullptr);
        EXPECT_EQ(t.node_count, 3);
        EXPECT_EQ(t.child_array_count, 2);
        EXPECT_EQ(d2->entries, nodes[64]) << "newest first";
        for (int i = 0; i < 65; i++) {
            int32_t key[2] = {0, 501 * i};
            EXPECT_EQ(itemset_find(&t, 2, key), nodes[(size_t)i]) << i;
        }
        // This key takes the same path as the stored ones, slot 0 and slot 0 again, so only
        // comparing the items can tell that it is absent.
        int32_t absent[2] = {0, 501 * 70};
        EXPECT_EQ(itemset_find(&t, 2, absent), nullptr);
        // Item 1 leads to root slot 1, where nothing was ever filed, so the search ends at a
        // missing child.
        int32_t other[2] = {1, 2};
        EXPECT_EQ(itemset_find(&t, 2, other), nullptr);
    }), -1);
}

TEST_F(IndexTest, InsertAndFindEdgeCases)
{
    EXPECT_EQ(host.run_in_step([&] {
        ModuleRun run;
        work_arena *a = run.rs.arena;
        itemset_table t = make_table(1);
        int32_t key[1] = {3};
        EXPECT_EQ(itemset_find(&t, 1, key), nullptr) << "empty table";
        itemset_node *n = make_node(a, {3}, 0);
        // The refusal must come before the root is created, as the next check shows.
        EXPECT_LT(itemset_insert(&t, n, -1, key, a), 0) << "a negative size files nothing";
        EXPECT_EQ(t.root, nullptr);
        // With room for one key per node, items 0 and 501 share slot 0 one level down, where
        // one-item keys can descend no further.
        itemset_node *n0 = make_node(a, {0}, 0), *n1 = make_node(a, {1}, 1), *n501 = make_node(a, {501}, 2);
        // The order matters: n1 takes the root's only place. Then 0 and 501 both leave remainder 0
        // for a fanout of 501 and go to the same child. Their single item is used up there, so the
        // second one joins the chain although the capacity is 1.
        itemset_insert(&t, n1, 1, n1->items, a);
        itemset_insert(&t, n0, 1, n0->items, a);
        itemset_insert(&t, n501, 1, n501->items, a);
        EXPECT_EQ(t.root->entries, n1);
        trie_node *slot0 = trie_child(t.root, 0);
        EXPECT_EQ(slot0->entries, n501);
        EXPECT_EQ(n501->next, n0);
        EXPECT_EQ(slot0->entry_count, 2);
        EXPECT_EQ(slot0->children, nullptr);
        EXPECT_EQ(itemset_find(&t, 1, n501->items), n501);
        EXPECT_EQ(itemset_find(&t, 1, n0->items), n0);
        // A key filed under other items than its node's own.
        itemset_node *seq = make_node(a, {9, 4, -1, 4, -1}, 3);
        int32_t distinct[2] = {4, 9};
        itemset_insert(&t, seq, 2, distinct, a);
        EXPECT_EQ(t.node_count, 3);
    }), -1);
}

TEST_F(IndexTest, LeftEntryCountAndUniqueSortedItems)
{
    EXPECT_EQ(host.run_in_step([&] {
        ModuleRun run;
        // The count covers the entries before the last element, separators included: {5, 7, -1, 6,
        // -1, 8, 9, -1} has 8 entries, the last element takes 3, and 5 remain. A single element
        // gives 0. In {5, -1, -1} the last element is empty, so 2 remain, while a separator at
        // index 0 with one element after it still gives 0.
        struct Case {
            std::vector<int32_t> items;
            int32_t want;
        } cases[] = {
            {{5, -1}, 0},                  {{5, 6, -1}, 0},
            {{5, -1, 6, -1}, 2},           {{5, 7, -1, 6, -1, 8, 9, -1}, 5},
            {{-1, 6, -1}, 0},              {{5, -1, -1}, 2},
        };
        for (const Case &c : cases) {
            // The rule node ends in a variable item array, so the buffer adds 4 bytes per entry.
            // The vector starts zeroed, which leaves the fields not set here at zero.
            std::vector<char> raw(sizeof(rule_node) + c.items.size() * 4);
            rule_node *r = (rule_node *)raw.data();
            r->n_lhs = (uint16_t)c.items.size();
            std::copy(c.items.begin(), c.items.end(), r->items);
            EXPECT_EQ(left_entry_count(r), c.want) << ::testing::PrintToString(c.items);
        }
        uint8_t marks[16] = {};
        // Eight entries with 9 and 3 occurring twice and three separators reduce to 0, 3 and 9.
        int32_t entries[] = {9, 3, -1, 9, 0, -1, 3, -1};
        int32_t out[8];
        ASSERT_EQ(unique_sorted_items(8, entries, out, marks), 3);
        EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{0, 3, 9}));
        // The index build uses one mark array for many rules, so a mark left behind would make a
        // later rule lose or gain an item.
        for (uint8_t m : marks) EXPECT_EQ(m, 0) << "marks are cleared";
        EXPECT_EQ(unique_sorted_items(0, entries, out, marks), 0);
    }), -1);
}

// ---- Index builds over rule lists made in the test ------------------------------------

struct Rules : RuleList {
    using RuleList::RuleList;
    /* An end of the run here ends the test's step: its run_in_step gives the code. */
    void build()
    {
        // The tables have to exist before the build files itemsets in them.
        create_itemset_tables(&run.opt, &run.rs);
        build_rule_index(&run.opt, &run.rs);
    }
    // The rules filed under an itemset, in RULES order.
    std::vector<rule_node *> chain(int32_t number)
    {
        std::vector<rule_node *> v;
        // The list starts with a header node, so the first rule is rules->next. Walking the whole
        // list, and not a link kept by the index, makes this an independent check of which rules
        // share an itemset.
        for (rule_node *r = run.rs.rules->next; r != nullptr; r = r->next)
            if (r->itemset->number == number) v.push_back(r);
        return v;
    }
};

TEST_F(IndexTest, EqualAssociationKeysShareOneItemset)
{
    EXPECT_EQ(host.run_in_step([&] {
        // Without NORHS the key is the whole rule, both sides together. The rule with {2} stands
        // between the two equal ones, so the chain check also shows that rules sharing an itemset
        // keep their order when they are not neighbours.
        Rules t(FORMAT_COUNTED, 0);
        rule_node *r1 = t.add({0, 1}, 1, 1, 10);
        rule_node *r2 = t.add({2}, 1, 0, 11);
        rule_node *r3 = t.add({0, 1}, 1, 1, 12);
        t.build();
        EXPECT_EQ(t.run.rs.itemset_count, 2);
        EXPECT_EQ(r1->itemset, r3->itemset);
        EXPECT_NE(r1->itemset, r2->itemset);
        EXPECT_EQ(t.chain(r1->itemset->number), (std::vector<rule_node *>{r1, r3}));
        EXPECT_EQ(t.chain(r2->itemset->number), (std::vector<rule_node *>{r2}));
    }), -1);
}

TEST_F(IndexTest, NoRhsKeysOnTheLeftSide)
{
    EXPECT_EQ(host.run_in_step([&] {
        Rules t(FORMAT_COUNTED, 1);
        rule_node *r1 = t.add({1, 2, 0}, 2, 1, 1);   // left side sorted, right side in place
        rule_node *r2 = t.add({1, 2, 5}, 2, 1, 2);
        rule_node *r3 = t.add({1, 3}, 1, 1, 3);
        t.build();
        // Tables are indexed by key size. The left sides have one or two items, so slots 1 and 2
        // are filled and slot 0 stays null.
        itemset_table **tables = t.run.rs.itemset_tables;
        EXPECT_EQ(tables[0], nullptr);
        ASSERT_NE(tables[1], nullptr);
        ASSERT_NE(tables[2], nullptr);
        // The right items 0 and 5 differ, but only the left side {1, 2} is the key, so the two
        // rules share an itemset.
        EXPECT_EQ(r1->itemset, r2->itemset);
        EXPECT_EQ(itemset_find(tables[2], 2, r1->items), r1->itemset);
        EXPECT_EQ(itemset_find(tables[1], 1, r3->items), r3->itemset);
        EXPECT_EQ(t.run.rs.itemset_count, 2);
    }), -1);
}

TEST_F(IndexTest, KeySizeWithoutRulesHasAnEmptyTable)
{
    EXPECT_EQ(host.run_in_step([&] {
        Rules t(FORMAT_COUNTED, 0);
        t.add({4}, 1, 0, 1);
        t.add({1, 2, 3}, 2, 1, 2);
        t.build();
        itemset_table **tables = t.run.rs.itemset_tables;
        EXPECT_EQ(tables[0], nullptr);
        // The keys have 1 and 3 items, yet size 2 lies between them and gets a table as well. It
        // has its limits set but no root, so a lookup for that size needs no special case.
        ASSERT_NE(tables[2], nullptr);
        EXPECT_EQ(tables[2]->root, nullptr);
        EXPECT_EQ(tables[2]->node_count, 0);
        EXPECT_EQ(tables[2]->fanout, DEFAULT_FANOUT);
        EXPECT_EQ(tables[2]->leaf_capacity, DEFAULT_LEAF_CAPACITY);
        EXPECT_NE(tables[1]->root, nullptr);
        EXPECT_NE(tables[3]->root, nullptr);
        // The bound is inclusive, so the entry at item_count is checked along with the others.
        for (int32_t i = 0; i <= t.run.rs.dict->item_count; i++) EXPECT_EQ(t.run.rs.item_marks[i], 0);
    }), -1);
}

TEST_F(IndexTest, SequenceRulesGetAnItemsetEach)
{
    EXPECT_EQ(host.run_in_step([&] {
        Rules t(FORMAT_SEQUENCE, 0);
        // Both rules carry the same five entries. Association rules would be merged here, but
        // sequence rules are not.
        rule_node *r1 = t.add({1, 0, -1, 2, -1}, 5, 2, 1);
        rule_node *r2 = t.add({1, 0, -1, 2, -1}, 5, 2, 2);
        t.build();
        itemset_table *t0 = t.run.rs.itemset_tables[0];
        EXPECT_EQ(t.run.rs.itemset_count, 2);
        EXPECT_NE(r1->itemset, r2->itemset);
        EXPECT_EQ(r1->itemset->entry_count, 5);
        // The itemset keeps the entries in their given order with the separators. Only the key
        // used for filing is sorted and reduced to distinct items.
        EXPECT_EQ(std::vector<int32_t>(r1->itemset->items, r1->itemset->items + 5),
                  (std::vector<int32_t>{1, 0, -1, 2, -1}));
        // Both are filed at the root (two keys fit), under the same key {0, 1, 2}.
        EXPECT_EQ(t0->root->entry_count, 2);
        EXPECT_EQ(t0->root->entries, r2->itemset);
        EXPECT_EQ(r2->itemset->next, r1->itemset);
        EXPECT_EQ(t.chain(0), (std::vector<rule_node *>{r1}));
        EXPECT_EQ(t.chain(1), (std::vector<rule_node *>{r2}));
    }), -1);
}

TEST_F(IndexTest, SequenceUnderNoRhsKeysOnTheLeftElements)
{
    EXPECT_EQ(host.run_in_step([&] {
        Rules t(FORMAT_SEQUENCE, 1);
        rule_node *one = t.add({3, -1}, 2, 1, 1);              // single element: e = 0
        rule_node *two = t.add({3, 4, -1, 5, -1}, 5, 2, 2);    // key entries {3, 4, -1}
        t.build();
        EXPECT_EQ(one->itemset->entry_count, 0);
        EXPECT_EQ(two->itemset->entry_count, 3);
        EXPECT_EQ(std::vector<int32_t>(two->itemset->items, two->itemset->items + 3),
                  (std::vector<int32_t>{3, 4, -1}));
        itemset_table *t0 = t.run.rs.itemset_tables[0];
        // The single-element rule has an empty key and can only be filed at the root. The other
        // one fits there too, so no child is made.
        EXPECT_EQ(t0->root->entry_count, 2);
        EXPECT_EQ(t0->node_count, 1);
    }), -1);
}

// ---- Invariants over random rule sets ----------------------------------------------

// Every itemset node of a table, with the depth of the trie node that holds it.
void collect(const trie_node *n, uint16_t fanout, std::vector<const itemset_node *> *out)
{
    // Ends the recursion, both for an empty table and for each slot that trie_child reports as
    // unused.
    if (n == nullptr) return;
    int count = 0;
    for (const itemset_node *e = n->entries; e != nullptr; e = e->next) {
        out->push_back(e);
        count++;
    }
    // The stored count decides when a node is full, so it has to match the real length of the
    // chain.
    EXPECT_EQ(count, n->entry_count);
    if (n->children == nullptr) return;
    // Only the slots in use are kept, ascending, each leading to a node.
    const trie_children *c = n->children;
    EXPECT_GE(c->count, 1);
    EXPECT_LE(c->count, c->capacity);
    EXPECT_LE(c->capacity, fanout);
    for (int i = 0; i < c->count; i++) {
        if (i > 0) {
            // Strictly ascending slots also rule out the same slot being kept twice.
            EXPECT_LT(c->slots[i - 1], c->slots[i]);
        }
        EXPECT_LT(c->slots[i], fanout);
        EXPECT_NE(trie_children_nodes(c)[i], nullptr);
    }
    // Goes through every possible slot, not just the stored ones, so the lookup of unused slots is
    // exercised too.
    for (int h = 0; h < fanout; h++) collect(trie_child(n, (uint32_t)h), fanout, out);
}

// Each number must lie in 0 to itemset_count - 1, and as many different numbers must occur as
// there are itemsets. Together this proves that the numbering has no gaps and that no itemset is
// without a rule.
void check_chains(Rules &t)
{
    rule_set &rs = t.run.rs;
    std::map<int32_t, std::vector<rule_node *>> want;
    for (rule_node *r = rs.rules->next; r != nullptr; r = r->next) {
        ASSERT_NE(r->itemset, nullptr) << "every rule is filed";
        ASSERT_GE(r->itemset->number, 0);
        ASSERT_LT(r->itemset->number, rs.itemset_count);
        want[r->itemset->number].push_back(r);
    }
    ASSERT_EQ((int32_t)want.size(), rs.itemset_count) << "every itemset has a rule";
}

// The scoring layout follows the index: each itemset's packed rules are its rules in
// RULES order, with what lies beyond the key, and the next itemset's follow.
void check_packed(Rules &t, const trie_node *n, int key_size, uint16_t fanout)
{
    if (n == nullptr) return;
    rule_set &rs = t.run.rs;
    for (itemset_node *e = n->entries; e != nullptr; e = e->next) {
        // A negative key_size stands for sequences, where the length differs from node to node and
        // is read from entry_count. Association tables have one length for all their nodes.
        int count = key_size >= 0 ? key_size : e->entry_count;
        const packed_rule *p = itemset_packed_rules(&rs, e->number);
        for (rule_node *r : t.chain(e->number)) {
            EXPECT_EQ(p->rule_id, r->rule_id);
            // The rest stays empty unless NORHS is on. Then a sequence keeps its last element, so
            // {3, 4, -1, 5, -1} with a key of 3 entries leaves {5, -1}, and an association rule
            // keeps its right side.
            std::vector<int32_t> rest;
            if (rs.no_rhs && rs.format == FORMAT_SEQUENCE) rest.assign(r->items + count, r->items + r->n_lhs);
            else if (rs.no_rhs) rest.assign(r->items + r->n_lhs, r->items + r->n_lhs + r->n_rhs);
            EXPECT_EQ(std::vector<int32_t>(p->rest, p->rest + p->rest_count), rest) << "rule " << r->rule_id;
            // Packed rules vary in length with rest_count, so the next one can be reached only
            // from the one before it.
            p = packed_next_rule(p);
        }
        // For the last itemset this asks for the number itemset_count, so the layout must also
        // know where one past the last itemset would start.
        EXPECT_EQ(p, itemset_packed_rules(&rs, e->number + 1)) << "the next itemset's rules follow";
    }
    if (n->children == nullptr) return;
    for (int h = 0; h < fanout; h++) check_packed(t, trie_child(n, (uint32_t)h), key_size, fanout);
}

// The parameter is the NORHS setting, 0 or 1, and both invariant tests run with each.
class RandomIndex : public IndexTest, public ::testing::WithParamInterface<int> {};

TEST_P(RandomIndex, AssociationInvariants)
{
    EXPECT_EQ(host.run_in_step([&] {
        int no_rhs = GetParam();
        Rules t(FORMAT_COUNTED, no_rhs);
        std::mt19937 rng(99 + (unsigned)no_rhs);
        std::vector<std::vector<int32_t>> keys;
        for (int i = 0; i < 4000; i++) {
            // One to four left items and up to two right items, so a rule has at most 6 of the 40
            // items and the loop that draws distinct ones always has enough to choose from.
            int n_lhs = 1 + (int)(rng() % 4), n_rhs = (int)(rng() % 3);
            std::set<int32_t> distinct;
            while ((int)distinct.size() < n_lhs + n_rhs) distinct.insert((int32_t)(rng() % 40));   // many equal keys
            std::vector<int32_t> items(distinct.begin(), distinct.end());
            // The set yields ascending items. Without the shuffle every right item would be larger
            // than every left one.
            std::shuffle(items.begin(), items.end(), rng);
            int key = no_rhs ? n_lhs : n_lhs + n_rhs;
            // Only the key part is sorted, since keys are stored and looked up in ascending order.
            // Under NORHS the right side keeps its shuffled order, which the packed layout must
            // reproduce.
            std::sort(items.begin(), items.begin() + key);
            t.add(items, n_lhs, n_rhs, i);
            keys.emplace_back(items.begin(), items.begin() + key);
        }
        t.build();
        rule_set &rs = t.run.rs;
        check_chains(t);

        // The tables in use run from the smallest to the largest key size, counted on the left
        // side alone under NORHS and on the whole rule otherwise.
        int lo = no_rhs ? rs.min_lhs : rs.min_items, hi = no_rhs ? rs.max_lhs : rs.max_items;
        size_t filed = 0;
        for (int k = lo; k <= hi; k++) {
            itemset_table *tab = rs.itemset_tables[k];
            ASSERT_NE(tab, nullptr);
            std::vector<const itemset_node *> nodes;
            collect(tab->root, tab->fanout, &nodes);
            std::set<std::vector<int32_t>> seen;
            for (const itemset_node *e : nodes) {
                std::vector<int32_t> key(e->items, e->items + k);
                EXPECT_TRUE(std::is_sorted(key.begin(), key.end()));
                // Two nodes with the same key would split the rules of one itemset, and a lookup
                // would find only one of them.
                EXPECT_TRUE(seen.insert(key).second) << "duplicate key in table " << k;
            }
            filed += nodes.size();
            check_packed(t, tab->root, k, tab->fanout);
        }
        // The sum over all tables must equal the number of itemsets, so none is missing and none
        // is filed in two tables.
        EXPECT_EQ(filed, (size_t)rs.itemset_count);
        size_t i = 0;
        for (rule_node *r = rs.rules->next; r != nullptr; r = r->next, i++) {
            int n = (int)keys[i].size();
            // The keys were saved while the rules were made, so the lookup does not depend on what
            // the index stored. Pairing by position needs the rule list to keep the order of the
            // add calls.
            EXPECT_EQ(itemset_find(rs.itemset_tables[n], n, keys[i].data()), r->itemset)
                << "key of the right size, found in its table";
        }
        // Merging is certain to happen: even without NORHS about one rule in twelve, some 333 of
        // 4000, has a single-item key, and only 40 such keys exist.
        EXPECT_LT(rs.itemset_count, 4000) << "equal keys were merged";
    }), -1);
}

TEST_P(RandomIndex, SequenceInvariants)
{
    EXPECT_EQ(host.run_in_step([&] {
        int no_rhs = GetParam();
        Rules t(FORMAT_SEQUENCE, no_rhs);
        std::mt19937 rng(5 + (unsigned)no_rhs);
        for (int i = 0; i < 2000; i++) {
            std::vector<int32_t> entries;
            int elements = 1 + (int)(rng() % 4);
            for (int e = 0; e < elements; e++) {
                int size = 1 + (int)(rng() % 3);
                // Items are drawn without a check for repeats, so the same item can occur twice in
                // an element or in several elements. This is what makes the reduction to distinct
                // items matter.
                for (int k = 0; k < size; k++) entries.push_back((int32_t)(rng() % 30));
                entries.push_back(-1);
            }
            t.add(entries, (int)entries.size(), elements, i);
        }
        t.build();
        rule_set &rs = t.run.rs;
        EXPECT_EQ(rs.itemset_count, 2000) << "one itemset per sequence rule";
        check_chains(t);
        itemset_table *t0 = rs.itemset_tables[0];
        std::vector<const itemset_node *> nodes;
        collect(t0->root, t0->fanout, &nodes);
        EXPECT_EQ(nodes.size(), 2000u);
        // All sequence rules share table 0, so -1 is passed to take each key length from its node.
        check_packed(t, t0->root, -1, t0->fanout);
        for (rule_node *r = rs.rules->next; r != nullptr; r = r->next) {
            const itemset_node *e = r->itemset;
            // Under NORHS the last element does not belong to the itemset. Otherwise n_lhs covers
            // all entries of the rule.
            int want = no_rhs ? left_entry_count(r) : r->n_lhs;
            ASSERT_EQ(e->entry_count, want);
            EXPECT_TRUE(std::equal(e->items, e->items + want, r->items));
            // Walking the trie along the distinct items reaches the node.
            std::set<int32_t> d;
            for (int k = 0; k < want; k++)
                if (e->items[k] >= 0) d.insert(e->items[k]);
            // The set has dropped separators and repeats and sorted the rest, which gives the key
            // the build should have filed under. It is empty for a single-element rule under
            // NORHS.
            std::vector<int32_t> key(d.begin(), d.end());
            const trie_node *at = t0->root;
            bool found = false;
            for (size_t depth = 0; at != nullptr && !found; depth++) {
                for (const itemset_node *x = at->entries; x != nullptr; x = x->next) found |= x == e;
                // A node can lie at any depth up to the key length, because it stays where it
                // first finds room. The walk therefore searches each chain on the way and gives up
                // only when the key is used up or no children exist.
                if (found || depth >= key.size() || at->children == nullptr) break;
                // The item at position depth chooses the slot by its remainder: for the key {3, 4}
                // the path is slot 3 below the root, then slot 4.
                at = trie_child(at, (uint32_t)key[depth] % t0->fanout);
            }
            EXPECT_TRUE(found) << "rule " << r->rule_id;
        }
        // Checked after 2000 rules, so a mark that any of them had left set would show here.
        for (int32_t i = 0; i <= rs.dict->item_count; i++) ASSERT_EQ(rs.item_marks[i], 0);
    }), -1);
}

INSTANTIATE_TEST_SUITE_P(NoRhs, RandomIndex, ::testing::Values(0, 1));

}  // namespace
