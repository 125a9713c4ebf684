/*
** The item dictionary's hash index, which answers every lookup without insertion: after
** random insertions it finds what the tree finds and nothing else (one byte off,
** prefixes, the empty and all-blank text), with and without NORM; it stays right when
** entries are inserted after it was built; and when the host refuses its memory, at the
** build or at a growth, lookups go on through the tree without a word in the log.
*/
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/module_run.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/memory/work_arena.h"
#include "dict_keys.h"
#include "zyncartr/rules/item_dict.h"

namespace {

/* The answer of the tree alone, the index set aside for one lookup. */
item_entry *tree_lookup(item_dict *d, const std::string &s)
{
    dict_hash *saved = d->hash;
    d->hash = DICT_HASH_REFUSED;
    item_entry *e = lookup(d, s, 0);
    d->hash = saved;
    return e;
}

int index_built(const item_dict *d) { return d->hash != nullptr && d->hash != DICT_HASH_REFUSED; }

/* The key a text stands for: trailing blanks dropped; with NORM leading ones too, and
   upper case. */
std::string key_of(std::string s, int normalize)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (normalize) {
        s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
        for (char &c : s)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    }
    return s;
}

class DictHash : public ::testing::Test {
protected:
    zyn::test::TestHost host;

    /* Runs body on a dictionary fresh from the work set-up; the end code, or -1. */
    int with_dict(int normalize, const std::function<void(item_dict *)> &body,
                  const zyn::test::Settings &settings = {})
    {
        return host.run_in_step(
            [&] {
                proc_options opt{};
                opt.normalize = normalize;
                rule_set rs{};
                start_module_run(&opt, &rs);
                body(rs.dict);
            },
            settings);
    }
};

/* Random texts of 1 to 20 bytes (every tail length of the hash) from a small alphabet:
   many near neighbours, inner blanks and tabs. No text is blank, so the empty key is
   absent until it is inserted at the end. */
TEST_F(DictHash, FindsWhatTheTreeFindsAndNothingElse)
{
    for (int normalize : {0, 1}) {
        SCOPED_TRACE(normalize ? "NORM" : "no NORM");
        int code = with_dict(normalize, [&](item_dict *d) {
            std::mt19937 rng(4711u + (unsigned)normalize);
            const char alphabet[] = "abzAB \t~0";
            std::map<std::string, item_entry *> entries;   // key -> entry
            while (entries.size() < 3000) {
                std::string s;
                int len = 1 + (int)(rng() % 20);
                for (int k = 0; k < len; k++) s += alphabet[rng() % (sizeof alphabet - 1)];
                std::string key = key_of(s, normalize);
                if (key.empty()) continue;
                item_entry *e = lookup(d, s, 1);
                auto [it, fresh] = entries.emplace(key, e);
                ASSERT_EQ(it->second, e) << '"' << s << '"';
                ASSERT_EQ(fresh, e->item_no == d->item_count - 1);
            }
            const int32_t count = d->item_count;
            ASSERT_TRUE(index_built(d)) << "inserting lookups go through the index from the first";

            for (auto &[key, e] : entries) {
                std::vector<std::string> forms{key, key + "   "};
                if (normalize) {
                    std::string lower = key;
                    for (char &c : lower)
                        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
                    forms.push_back("  " + lower + " ");
                }
                for (const std::string &f : forms) {
                    ASSERT_EQ(lookup(d, f, 0), e) << '"' << f << '"';
                    ASSERT_EQ(tree_lookup(d, f), e) << '"' << f << '"';
                }
            }
            ASSERT_TRUE(index_built(d));

            std::vector<std::string> absent{"", " ", "        ", std::string(40, ' ')};
            for (auto &[key, e] : entries) {
                if (rng() % 4 != 0) continue;
                std::string one_off = key;
                size_t at = rng() % one_off.size();
                one_off[at] = one_off[at] == 'q' ? 'r' : 'q';   // q and r are in no text
                absent.push_back(one_off);
                for (size_t k = 1; k < key.size(); k++) absent.push_back(key.substr(0, k));
                absent.push_back(key + "b");
                absent.push_back(key + '\0');
            }
            int misses = 0;
            for (const std::string &a : absent) {
                if (entries.count(key_of(a, normalize)) != 0) continue;
                misses++;
                ASSERT_EQ(lookup(d, a, 0), nullptr) << '"' << a << '"';
                ASSERT_EQ(tree_lookup(d, a), nullptr) << '"' << a << '"';
            }
            EXPECT_GT(misses, 2000);
            EXPECT_EQ(d->item_count, count) << "lookups without insertion add nothing";
            EXPECT_EQ(d->hash->count, count);

            // The empty key, inserted now that the index exists, is every blank text.
            item_entry *blank = lookup(d, "  ", 1);
            EXPECT_EQ(blank->item_no, count);
            for (const char *b : {"", " ", "                 "}) EXPECT_EQ(lookup(d, b, 0), blank) << '"' << b << '"';
        });
        EXPECT_EQ(code, -1);
    }
}

/* Entries inserted after the index was built (here: built on the empty dictionary, then
   grown many times) are found at once, and none filed before goes missing. */
TEST_F(DictHash, InsertionsAfterTheIndexExist)
{
    int code = with_dict(0, [](item_dict *d) {
        EXPECT_EQ(lookup(d, "x", 0), nullptr);
        ASSERT_TRUE(index_built(d));
        const uint32_t first_mask = d->hash->mask;
        std::vector<item_entry *> made;
        for (int i = 0; i < 5000; i++) {
            std::string s = "item " + std::to_string(i * 7919 % 100003);
            ASSERT_EQ(lookup(d, s + "  ", 0), nullptr) << s;
            item_entry *e = lookup(d, s, 1);
            made.push_back(e);
            ASSERT_EQ(lookup(d, s, 0), e) << s;
            ASSERT_EQ(lookup(d, s, 1), e) << "an inserting lookup of a known text adds nothing";
        }
        for (int i = 0; i < 5000; i++)
            ASSERT_EQ(lookup(d, "item " + std::to_string(i * 7919 % 100003) + " ", 0), made[i]) << i;
        ASSERT_TRUE(index_built(d));
        EXPECT_EQ(d->item_count, 5000);
        EXPECT_EQ(d->hash->count, 5000);
        EXPECT_GT(d->hash->mask, first_mask);
        EXPECT_GE((int64_t)d->hash->mask + 1, 2 * (int64_t)d->hash->count) << "load at most one half";
    });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(host.log(), "") << "the grown index gave every old table back to its pool";
}

/* Every allocation refused in turn: the set-up's own end the run; the index's, at the
   build or at any growth, leave every lookup right, through the tree, in silence. */
TEST_F(DictHash, RefusedIndexMemoryFallsBackToTheTree)
{
    int build_refused = 0, growth_refused = 0, unrefused = 0;
    for (int n = 1; n <= 16; n++) {
        SCOPED_TRACE("FAILALLOC=" + std::to_string(n));
        int built = 0, at_end = 0;
        int code = with_dict(
            0,
            [&](item_dict *d) {
                auto text = [](int i) { return "t" + std::to_string(i); };
                for (int i = 0; i < 200; i++) lookup(d, text(i), 1);
                ASSERT_NE(lookup(d, text(0), 0), nullptr);
                built = index_built(d);
                // Enough insertions for two growths of the index.
                for (int i = 200; i < 600; i++) {
                    item_entry *e = lookup(d, text(i), 1);
                    ASSERT_EQ(lookup(d, text(i) + " ", 0), e) << i;
                }
                at_end = index_built(d);
                for (int i = 0; i < 600; i++) {
                    item_entry *e = lookup(d, text(i), 0);
                    ASSERT_NE(e, nullptr) << i;
                    EXPECT_EQ(e->item_no, i);
                    EXPECT_EQ(lookup(d, text(i) + "x", 0), nullptr) << i;
                }
                EXPECT_EQ(lookup(d, "", 0), nullptr);
                EXPECT_EQ(d->item_count, 600);
            },
            {{"FAILALLOC", std::to_string(n)}});
        if (code != -1) {
            EXPECT_EQ(code, END_NO_MEMORY) << "a refusal in the work set-up";
            continue;
        }
        EXPECT_EQ(host.log(), "");
        if (!built) build_refused++;
        else if (!at_end) growth_refused++;
        else unrefused++;
    }
    // The index is made at the first lookup, on the empty dictionary: its build and
    // the three growths up to 200 entries, then two growths up to 600.
    EXPECT_EQ(build_refused, 4);
    EXPECT_EQ(growth_refused, 2);
    EXPECT_GT(unrefused, 0);
}

}  // namespace
