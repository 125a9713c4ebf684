// The item dictionary: lookups with and without insertion, NORM normalisation, the
// shape of the threaded AVL tree after known insertions, and a checker that walks the
// whole tree after random insertions to verify order, balance, height and every thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/module_run.h"
#include "support/test_host.h"
#include "dict_keys.h"
#include "zyncartr/rules/item_dict.h"
#include "zyncartr/text/padded_text.h"

namespace {

// Takes the length from the entry, so the stored text need not end in a null character.
std::string text_of(const item_entry *e) { return std::string(e->text, e->len); }

// The bodies run as a lambda inside `run_in_step`, and -1 is the result expected of each. A
// failing ASSERT in such a lambda leaves only the lambda, not the test function around it.
class DictTest : public ::testing::Test {
protected:
    zyn::test::TestHost host;
};

// Ascending keys first form a chain leaning to the right; adding C makes A too heavy, and a single
// left rotation puts B on top with all balances 0.
TEST_F(DictTest, ThreeInsertionsRotateToBalancedTree)
{
    EXPECT_EQ(host.run_in_step([&] {
        ModuleRun run;
        item_dict *d = run.rs.dict;
        item_entry *a = lookup(d, "A", 1);
        item_entry *b = lookup(d, "B", 1);
        item_entry *c = lookup(d, "C", 1);
        EXPECT_EQ(d->root, b);
        // A link holds either a child's address or, with its lowest bit set, a thread to the
        // neighbour in key order. A therefore threads right to B and C threads left to B, while
        // the outer ends carry DICT_THREAD_NONE.
        EXPECT_EQ(b->left, (dict_link)a);
        EXPECT_EQ(b->right, (dict_link)c);
        EXPECT_EQ(a->balance, 0);
        EXPECT_EQ(b->balance, 0);
        EXPECT_EQ(c->balance, 0);
        EXPECT_EQ(a->left, (dict_link)DICT_THREAD_NONE);
        EXPECT_EQ(a->right, (dict_link)b | 1u);
        EXPECT_EQ(c->left, (dict_link)b | 1u);
        EXPECT_EQ(c->right, (dict_link)DICT_THREAD_NONE);
        // Item numbers follow the order of insertion and are not touched by rotations.
        EXPECT_EQ(a->item_no, 0);
        EXPECT_EQ(b->item_no, 1);
        EXPECT_EQ(c->item_no, 2);
        EXPECT_EQ(d->item_count, 3);
    }), -1);
}

// Trailing blanks never matter, so an empty text equals any run of blanks. Leading blanks and case
// are ignored only with normalisation on, and a tab is not a blank.
TEST_F(DictTest, SameKeyRules)
{
    EXPECT_EQ(host.run_in_step([&] {
        struct Case {
            int normalize;
            const char *first, *second;
            bool same;
        } cases[] = {
            {1, " apple", "APPLE", true},  {1, "apple  ", "  Apple", true},
            {0, "apple ", "apple", true},  {0, " apple", "apple", false},
            {0, "apple", "APPLE", false},  {0, "", "     ", true},
            {0, " ", "            ", true}, {1, "", "   ", true},
            {0, "ab", "ab\t", false},
        };
        for (const Case &c : cases) {
            // A new run for each pair, so the item count depends on these two lookups alone.
            ModuleRun run(c.normalize);
            item_entry *x = lookup(run.rs.dict, c.first, 1);
            item_entry *y = lookup(run.rs.dict, c.second, 1);
            EXPECT_EQ(x == y, c.same) << '"' << c.first << "\" / \"" << c.second << "\" norm "
                                      << c.normalize;
            EXPECT_EQ(run.rs.dict->item_count, c.same ? 1 : 2);
        }
    }), -1);
}

TEST_F(DictTest, NormalisationRewritesTheCallersText)
{
    EXPECT_EQ(host.run_in_step([&] {
        ModuleRun run(1);
        Key k("  MiLk  ");
        // Calls `dict_lookup` on a key the test holds itself, because the change to the caller's
        // text is what is checked: eight characters shrink to the four of "MILK".
        item_entry *e = dict_lookup(run.rs.dict, k.ct(), 1);
        EXPECT_EQ(k.ct()->len, 4);
        EXPECT_EQ(std::string(k.ct()->text, 4), "MILK");
        EXPECT_EQ(text_of(e), "MILK");
    }), -1);
}

TEST_F(DictTest, AbsentWithoutInsertLeavesDictionaryAlone)
{
    EXPECT_EQ(host.run_in_step([&] {
        ModuleRun run;
        item_dict *d = run.rs.dict;
        EXPECT_EQ(lookup(d, "x", 0), nullptr);   // empty tree
        lookup(d, "m", 1);
        lookup(d, "c", 1);
        // With M at the root and C to its left, the three searches end at different places: left
        // of C, right of M, and at C's right thread, which leads back up to M and must not be
        // followed as a child.
        EXPECT_EQ(lookup(d, "a", 0), nullptr);
        EXPECT_EQ(lookup(d, "z", 0), nullptr);
        EXPECT_EQ(lookup(d, "d", 0), nullptr);
        EXPECT_EQ(d->item_count, 2);
        EXPECT_EQ(lookup(d, "c  ", 0)->item_no, 1);
    }), -1);
}

TEST_F(DictTest, InsertOfEqualKeyReturnsExistingEntry)
{
    EXPECT_EQ(host.run_in_step([&] {
        ModuleRun run;
        item_entry *first = lookup(run.rs.dict, "k", 1);
        // The alignment keeps the lowest address bit clear, which the links need as their thread
        // mark; the 8 extra bytes leave room for the text.
        alignas(8) char raw[sizeof(item_entry) + 8] = {};
        item_entry *dup = (item_entry *)raw;
        dup->len = 2;
        std::memcpy(dup->text, "k ", 2);
        // "k " and "k" are equal keys, so the existing entry comes back and the new one is not
        // linked in. That also matters for lifetime, as its storage is a local array.
        EXPECT_EQ(dict_insert(&run.rs.dict->root, dup), first);
        EXPECT_EQ(run.rs.dict->root, first);
    }), -1);
}

// ---- Whole-tree checker ------------------------------------------------------------

struct Checker {
    std::vector<item_entry *> order;   // in-order, through child links only
    std::string problem;

    // Works out the height from the child links alone and compares it with the stored balance,
    // right height minus left: 0 on the left and 1 on the right requires +1. Adding the entry
    // between the two recursive calls makes `order` the key order.
    int height(item_entry *e, int depth)
    {
        // Far deeper than a balanced tree of this size can be: 6000 entries allow a height of 18.
        if (depth > 200) {
            problem = "cycle through child links";
            return 0;
        }
        int hl = dict_is_thread(e->left) ? 0 : height(dict_ptr(e->left), depth + 1);
        order.push_back(e);
        int hr = dict_is_thread(e->right) ? 0 : height(dict_ptr(e->right), depth + 1);
        if (e->balance != hr - hl && problem.empty())
            problem = "balance of " + text_of(e) + " is " + std::to_string(e->balance) +
                      ", heights " + std::to_string(hl) + "/" + std::to_string(hr);
        if ((hr - hl > 1 || hl - hr > 1) && problem.empty()) problem = "unbalanced at " + text_of(e);
        return 1 + (hl > hr ? hl : hr);
    }

    // Returns the tree's height; `problem` names the first broken invariant.
    int check(item_entry *root)
    {
        order.clear();
        problem.clear();
        if (root == nullptr) return 0;
        int h = height(root, 0);
        for (size_t i = 0; i < order.size() && problem.empty(); i++) {
            item_entry *e = order[i];
            // Equal neighbours are an error as well, since a key may be in the tree only once.
            if (i > 0 && compare_padded(order[i - 1]->text, order[i - 1]->len, e->text, e->len) >= 0)
                problem = "order broken at " + text_of(e);
            // The expected threads come from the recorded order: the previous entry on the left,
            // the next on the right, each with the thread bit, and the end mark at either end.
            dict_link want_left = i == 0 ? (dict_link)DICT_THREAD_NONE : (dict_link)order[i - 1] | 1u;
            dict_link want_right =
                i + 1 == order.size() ? (dict_link)DICT_THREAD_NONE : (dict_link)order[i + 1] | 1u;
            if (dict_is_thread(e->left) && e->left != want_left) problem = "left thread of " + text_of(e);
            if (dict_is_thread(e->right) && e->right != want_right)
                problem = "right thread of " + text_of(e);
        }
        // Walking the right threads from the first entry visits every entry in order.
        if (problem.empty()) {
            item_entry *e = order.front();
            for (size_t i = 0; i < order.size(); i++) {
                if (e != order[i]) {
                    problem = "threaded walk differs at " + std::to_string(i);
                    break;
                }
                // A right thread leads straight to the successor. A real right child means going
                // down to its leftmost entry instead. After the last entry the end mark is taken
                // up, but the loop stops before using it.
                if (dict_is_thread(e->right)) {
                    e = dict_ptr(e->right);
                } else {
                    e = dict_ptr(e->right);
                    while (!dict_is_thread(e->left)) e = dict_ptr(e->left);
                }
            }
        }
        return h;
    }
};

// The test's own idea of key equality: only blanks at the end are dropped, so a tab there still
// makes a different key.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_F(DictTest, RandomInsertionsKeepEveryInvariant)
{
    EXPECT_EQ(host.run_in_step([&] {
        ModuleRun run;
        item_dict *d = run.rs.dict;
        std::mt19937 rng(20240611);
        // A simple model to compare with: a new text must get the next free number, which is the
        // map's size, and a known one must get its old number.
        std::map<std::string, int32_t> numbers;   // trimmed text -> item number
        Checker checker;
        const char alphabet[] = "ab AB\t~z";
        for (int i = 0; i < 6000; i++) {
            // Short texts from a small alphabet: many duplicates and trailing-blank variants.
            std::string s;
            int len = (int)(rng() % 7);
            // Subtracting 1 leaves out the terminating null. In ASCII the tab lies below the blank
            // and '~' above the letters, so texts on both sides of the padding character occur.
            for (int k = 0; k < len; k++) s += alphabet[rng() % (sizeof alphabet - 1)];
            std::string key = trimmed(s);
            item_entry *e = lookup(d, s, 1);
            ASSERT_NE(e, nullptr);
            auto it = numbers.find(key);
            if (it == numbers.end()) {
                ASSERT_EQ(e->item_no, (int32_t)numbers.size()) << "item numbers are dense";
                numbers[key] = e->item_no;
            } else {
                ASSERT_EQ(e->item_no, it->second) << '"' << s << '"';
            }
            // The check walks the whole tree, so it runs on every 97th insertion and on the last
            // one.
            if (i % 97 == 0 || i == 5999) {
                int h = checker.check(d->root);
                ASSERT_EQ(checker.problem, "") << "after insertion " << i;
                ASSERT_EQ(checker.order.size(), numbers.size());
                // The known upper bound for the height of an AVL tree with n entries; at 2000
                // entries it allows 15.
                ASSERT_LE(h, 1.4405 * std::log2((double)numbers.size() + 2)) << "too high";
            }
        }
        EXPECT_EQ(d->item_count, (int32_t)numbers.size());
        // Guards the test itself: with too many duplicates the tree would stay too small to prove
        // much.
        EXPECT_GT(numbers.size(), 2000u);
        // Every text is found again without insertion, whatever its trailing blanks.
        for (auto &[key, no] : numbers) {
            item_entry *e = lookup(d, key + "   ", 0);
            ASSERT_NE(e, nullptr) << key;
            EXPECT_EQ(e->item_no, no);
        }
    }), -1);
}

// Ascending and descending runs exercise the single rotations on both sides, zig-zags
// the double ones.
TEST_F(DictTest, OrderedAndZigZagInsertions)
{
    EXPECT_EQ(host.run_in_step([&] {
        for (int pattern = 0; pattern < 3; pattern++) {
            ModuleRun run;
            Checker checker;
            for (int i = 0; i < 3000; i++) {
                // Pattern 0 rises from 0 and pattern 1 falls from 3000. Pattern 2 closes in from
                // both ends: 0, 5999, 2, 5997, 4 and so on. No pattern repeats a value, hence the
                // 3000 entries expected below.
                int v = pattern == 0 ? i : pattern == 1 ? 3000 - i : (i % 2 == 0 ? i : 6000 - i);
                char b[16];
                // Leading zeros make the order of the texts the order of the numbers.
                std::snprintf(b, sizeof b, "%06d", v);
                lookup(run.rs.dict, b, 1);
            }
            int h = checker.check(run.rs.dict->root);
            EXPECT_EQ(checker.problem, "") << "pattern " << pattern;
            EXPECT_EQ(checker.order.size(), 3000u);
            EXPECT_LE(h, 1.4405 * std::log2(3002.0));
        }
    }), -1);
}

}  // namespace
