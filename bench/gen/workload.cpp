/*
** The workload generator. Items get a Zipf-like popularity over a random ranking; planted
** patterns are built from popular items, each sharing part of its items with the one
** before it; a basket (or a customer's transaction history) is filled from patterns
** chosen by weight, each losing part of its items to corruption. Rules are cut from a
** uniform sample of the customers, either from the items of one planted pattern instance
** (frequent rules) or from any items of the customer (rare rules). The skewed mode puts
** a handful of hot items into a large share of the baskets, on a stream of its own (the
** rest of the data is the same as without it), and can write the rules by falling
** confidence, as real miners often do.
*/
#include "workload.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "rng.h"

namespace bench {

namespace {

/* A buffered CSV file: rows are appended as text, written out in large blocks. */
class CsvOut {
public:
    explicit CsvOut(const std::string &path) : path_(path)
    {
        f_ = std::fopen(path.c_str(), "wb");
        if (!f_) throw std::runtime_error("cannot open " + path + " for writing");
        buf_.reserve(kBlock + 4096);
    }
    // Only close() writes out the last partial block and reports a failure. The destructor just
    // releases the handle, as when an exception unwinds past an open file.
    ~CsvOut() { if (f_) std::fclose(f_); }
    CsvOut(const CsvOut &) = delete;
    CsvOut &operator=(const CsvOut &) = delete;

    void text(const std::string &s) { buf_ += s; }
    void text(const char *s) { buf_ += s; }
    void chr(char c) { buf_ += c; }
    void num(int64_t v)
    {
        char tmp[24];
        int n = std::snprintf(tmp, sizeof tmp, "%lld", (long long)v);
        buf_.append(tmp, (size_t)n);
    }
    void item(int v) { buf_ += 'i'; num(v); }
    // The block size is tested only here, so blocks are cut at row ends. rows_ counts calls of
    // this method, which is why headers carry their own newline instead and stay out of rows().
    void end_row()
    {
        buf_ += '\n';
        ++rows_;
        if (buf_.size() >= kBlock) flush();
    }
    // Returns the bytes written, header included. fclose can report a delayed write error, so its
    // result is checked; f_ is cleared before the throw so that the destructor does not close the
    // handle twice.
    int64_t close()
    {
        flush();
        if (std::fclose(f_) != 0) { f_ = nullptr; throw std::runtime_error("cannot write " + path_); }
        f_ = nullptr;
        return bytes_;
    }
    int64_t rows() const { return rows_; }

private:
    void flush()
    {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
            throw std::runtime_error("cannot write " + path_);
        bytes_ += (int64_t)buf_.size();
        buf_.clear();
    }
    static constexpr size_t kBlock = 1 << 20;
    std::string path_;
    FILE *f_ = nullptr;
    std::string buf_;
    int64_t rows_ = 0, bytes_ = 0;
};

struct Field {
    std::string name;
    const char *type;          /* "integer", "number" or "string" */
    int max_length = 0;        /* strings                         */
};

void write_schema(const std::string &csv_path, const std::vector<Field> &fields)
{
    std::string s = "{\n \"fields\": [\n";
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field &f = fields[i];
        s += "  {\n   \"name\": \"" + f.name + "\",\n   \"type\": \"" + f.type + "\"";
        if (f.max_length > 0)
            s += ",\n   \"constraints\": {\n    \"maxLength\": " + std::to_string(f.max_length) +
                 "\n   }";
        s += i + 1 < fields.size() ? "\n  },\n" : "\n  }\n";
    }
    s += " ]\n}\n";
    CsvOut out(schema_path(csv_path));
    out.text(s);
    out.close();
}

// Expects a value of zero or more; 0 counts as one digit and 999 as three.
int digits(int64_t v)
{
    int n = 1;
    while (v >= 10) { v /= 10; ++n; }
    return n;
}

// The longest item text is the letter i plus the digits of the highest number: 1000 items end at
// i999, which gives 4.
int item_width(int items) { return 1 + digits(std::max(0, items - 1)); }

/* A planted itemset pattern. */
struct Pattern {
    std::vector<int> items;
    // Chance of each item to be dropped, drawn anew at each use of the pattern.
    double corruption = 0;
};

/* A planted sequence pattern: a list of itemset patterns. */
struct SeqPattern {
    std::vector<int> elements;   /* indexes of itemset patterns */
    // Chance of a whole element to be dropped; the items of the elements that stay then face the
    // corruption of their own pattern.
    double corruption = 0;
};

// The constructor draws the patterns and hot items once; basket() or history() then makes one
// customer per call and keep() decides whether it stays in the sample. Draws on rng_ are shared by
// the set-up and the customers, so adding, removing or reordering one changes the data that follow
// for the same seed.
class Generator {
public:
    explicit Generator(const DataParams &p)
        : p_(p), rng_(p.seed), keep_rng_(p.seed ^ 0x5EED5EEDull), hot_rng_(p.seed ^ 0x4077EA5Eull)
    {
        if (p.items < 1) throw std::runtime_error("items must be at least 1");
        if (p.patterns < 1) throw std::runtime_error("patterns must be at least 1");
        /* Popularity: a random ranking of the items, weight 1 / (rank + 1)^zipf. */
        std::vector<int> order(p.items);
        for (int i = 0; i < p.items; ++i) order[i] = i;
        // A Fisher-Yates shuffle: order[r] becomes the item that holds popularity rank r.
        for (int i = p.items - 1; i > 0; --i) std::swap(order[i], order[rng_.below(i + 1)]);
        std::vector<double> w(p.items);
        // With zipf 1 the ranks 0, 1 and 3 weigh 1, 0.5 and 0.25; with zipf 0 the weights are
        // equal.
        for (int r = 0; r < p.items; ++r) w[order[r]] = 1.0 / std::pow(r + 1.0, p.zipf);
        item_pick_ = WeightedPick(w);
        popularity_ = w;

        std::vector<double> pw;
        for (int k = 0; k < p.patterns; ++k) {
            Pattern pat;
            size_t len = (size_t)std::max(1, rng_.poisson(p.pattern_len));
            // A pattern holds distinct items, so without this cap the filling loop below could run
            // out of new items and never end.
            len = std::min(len, (size_t)p.items);
            if (k > 0) {
                const auto &prev = patterns_.back().items;
                double share = std::min(1.0, rng_.exponential(p.correlation));
                // The number of items taken over from the previous pattern: a share of 0.5 and a
                // length of 4 give 2, unless that pattern has fewer.
                size_t n = std::min({(size_t)std::lround(share * (double)len), prev.size(), len});
                std::vector<int> from = prev;
                // A partial shuffle: position i receives a random one of the items not yet taken,
                // so the n shared items are distinct.
                for (size_t i = 0; i < n; ++i) {
                    size_t j = i + rng_.below(from.size() - i);
                    std::swap(from[i], from[j]);
                    pat.items.push_back(from[i]);
                }
            }
            while (pat.items.size() < len) {
                int it = (int)item_pick_.pick(rng_);
                if (std::find(pat.items.begin(), pat.items.end(), it) == pat.items.end())
                    pat.items.push_back(it);
            }
            // The upper bound leaves each item at least a 5 percent chance to survive a use, so
            // repeated tries can still fill a basket.
            pat.corruption = std::clamp(rng_.normal(p.corruption, 0.1), 0.0, 0.95);
            patterns_.push_back(std::move(pat));
            pw.push_back(rng_.exponential(1.0));
        }
        pattern_pick_ = WeightedPick(pw);

        // These draws are made for sequence data only. An element is an index into patterns_, and
        // the same pattern may occur more than once in a list.
        if (p.kind == Kind::sequence) {
            std::vector<double> sw;
            for (int k = 0; k < std::max(1, p.seq_patterns); ++k) {
                SeqPattern sp;
                int m = std::max(1, rng_.poisson(p.seq_pattern_len));
                for (int e = 0; e < m; ++e) sp.elements.push_back((int)pattern_pick_.pick(rng_));
                sp.corruption = std::clamp(rng_.normal(p.corruption, 0.1), 0.0, 0.95);
                seq_patterns_.push_back(std::move(sp));
                sw.push_back(rng_.exponential(1.0));
            }
            seq_pick_ = WeightedPick(sw);
        }
        if (p.hot_items < 0 || p.hot_items > p.items || p.hot_low < 0 || p.hot_high > 1 || p.hot_low > p.hot_high)
            throw std::runtime_error("hot items: 0 .. items of them, chances 0 <= low <= high <= 1");
        // The range check above must come first, since choose_hot does not limit k to n. With
        // chances from 0.3 to 0.6, a draw of 0.5 gives the item a chance of 0.45.
        for (size_t k : choose_hot(p.items, p.hot_items)) {
            hot_.push_back((int)k);
            hot_chance_.push_back(p.hot_low + (p.hot_high - p.hot_low) * hot_rng_.uniform());
        }
    }

    /* The hot items a basket (or customer) gets, each by its own chance. */
    template <class Put> void add_hot(Put put)
    {
        // One number is drawn per hot item whether or not it is put in, and only from hot_rng_, so
        // rng_ does not move.
        for (size_t k = 0; k < hot_.size(); ++k)
            if (hot_rng_.uniform() < hot_chance_[k]) put(hot_[k]);
    }

    /* One basket: planted patterns until the drawn size is reached. */
    Transaction basket(double mean_len)
    {
        Transaction t;
        size_t want = (size_t)std::max(1, rng_.poisson(mean_len));
        int instance = 0;
        // The tries are bounded because a pattern may lose all its items or bring only ones
        // already held; the basket can then stay below want. The first pattern goes in whatever
        // its size. Later, with want 10, 8 items held and 3 kept, 11 is too many, and half the
        // time the basket is closed at 8.
        for (int tries = 0; t.items.size() < want && tries < 64; ++tries) {
            const Pattern &pat = patterns_[pattern_pick_.pick(rng_)];
            std::vector<int> kept;
            for (int it : pat.items)
                if (rng_.uniform() >= pat.corruption) kept.push_back(it);
            if (kept.empty()) continue;
            /* A pattern that does not fit is put in anyway half the time. */
            if (!t.items.empty() && t.items.size() + kept.size() > want && rng_.uniform() < 0.5)
                break;
            for (int it : kept) add(t, it, instance);
            // The number belongs to the use and not to the pattern, so two uses of one pattern in
            // a basket form two groups for the rule cutter.
            ++instance;
        }
        // Origin -1 keeps hot items out of the planted groups. One that a pattern already brought
        // in is refused by add() and keeps the origin it had.
        add_hot([&](int it) { add(t, it, -1); });
        return t;
    }

    /* One customer's history: sequence patterns placed over its transactions in order. */
    Customer history()
    {
        Customer c;
        size_t n = (size_t)std::max(1, rng_.poisson(p_.transactions));
        c.tx.resize(n);
        // The target covers the whole history, not one transaction: 10 transactions of 10 items
        // ask for 100.
        size_t want = (size_t)std::max(1.0, std::round((double)n * p_.basket_len));
        size_t have = 0;
        int instance = 0;
        for (int tries = 0; have < want && tries < 256; ++tries) {
            const SeqPattern &sp = seq_patterns_[seq_pick_.pick(rng_)];
            std::vector<const Pattern *> elems;
            for (int e : sp.elements)
                if (rng_.uniform() >= sp.corruption) elems.push_back(&patterns_[e]);
            if (elems.empty()) continue;
            /* Distinct transactions in increasing order, as many as there are elements. */
            size_t m = std::min(elems.size(), n);
            std::vector<size_t> at(n);
            for (size_t i = 0; i < n; ++i) at[i] = i;
            // With n 5 and m 3 the first places may come out as 4, 0, 2; sorting turns them into
            // 0, 2, 4, so that the elements keep their order in time.
            for (size_t i = 0; i < m; ++i) std::swap(at[i], at[i + rng_.below(n - i)]);
            at.resize(m);
            std::sort(at.begin(), at.end());
            for (size_t e = 0; e < m; ++e) {
                // The item counts towards the target only when add() really puts it in, not when
                // the transaction already holds it.
                for (int it : elems[e]->items)
                    if (rng_.uniform() >= elems[e]->corruption && add(c.tx[at[e]], it, instance))
                        ++have;
            }
            ++instance;
        }
        /* Filler so that every transaction holds at least one item. */
        for (auto &t : c.tx)
            if (t.items.empty()) add(t, (int)item_pick_.pick(rng_), -1), ++have;
        // This must follow the filler. A hot item in a still empty transaction would spare it a
        // filler draw from rng_, and the rest of the data would no longer be the same as without
        // hot items.
        add_hot([&](int it) { add(c.tx[hot_rng_.below(c.tx.size())], it, -1); });
        // Times start at 1 to 10 and grow by at least 1 per step, so they strictly increase within
        // a customer. A mean_gap of 3 becomes 1 plus a Poisson draw of mean 2.
        int64_t time = 1 + (int64_t)rng_.below(10);
        for (auto &t : c.tx) {
            t.time = time;
            time += 1 + rng_.poisson(std::max(0.0, p_.mean_gap - 1));
        }
        return c;
    }

    /* Reservoir sampling of customers (its own stream, so the data do not depend on it). */
    void keep(Sample &s, int64_t index, Customer &&c)
    {
        // Call once per customer with index rising from 0. The first sample_size customers fill
        // the reservoir; a later one replaces a random entry with chance sample_size / (index +
        // 1), so with 20000 places the customer at index 39999 gets in half the time.
        if ((int64_t)s.customers.size() < p_.sample_size) {
            s.customers.push_back(std::move(c));
            return;
        }
        uint64_t j = keep_rng_.below((uint64_t)index + 1);
        if (j < (uint64_t)p_.sample_size) s.customers[j] = std::move(c);
    }

private:
    // The one place that adds items: it keeps them distinct within a transaction and keeps items
    // and origin the same length, which the rule cutters rely on when they index both.
    static bool add(Transaction &t, int it, int origin)
    {
        if (std::find(t.items.begin(), t.items.end(), it) != t.items.end()) return false;
        t.items.push_back(it);
        t.origin.push_back(origin);
        return true;
    }

    /* k distinct items out of n, on the hot stream. */
    std::vector<size_t> choose_hot(size_t n, size_t k)
    {
        std::vector<size_t> idx(n);
        for (size_t i = 0; i < n; ++i) idx[i] = i;
        for (size_t i = 0; i < k; ++i) std::swap(idx[i], idx[i + hot_rng_.below(n - i)]);
        idx.resize(k);
        return idx;
    }

    DataParams p_;
    // Three streams, so that neither the sample size nor the hot items disturb what rng_ yields
    // for the patterns and customers.
    Rng rng_, keep_rng_, hot_rng_;
    std::vector<int> hot_;
    // Parallel to hot_: entry k is the chance of hot_[k].
    std::vector<double> hot_chance_;
    WeightedPick item_pick_, pattern_pick_, seq_pick_;
    std::vector<Pattern> patterns_;
    std::vector<SeqPattern> seq_patterns_;

public:
    // Weights by item number, not by rank; they travel with the sample so that dilute_rules can
    // draw from the same popularity.
    std::vector<double> popularity_;
};

/* k distinct positions out of n, in random order. */
std::vector<size_t> choose(Rng &rng, size_t n, size_t k)
{
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = i;
    // Asking for more than there is yields all n positions, so callers may get fewer than k. The
    // random order matters to association rules, where the last position becomes the right side.
    k = std::min(k, n);
    for (size_t i = 0; i < k; ++i) std::swap(idx[i], idx[i + rng.below(n - i)]);
    idx.resize(k);
    return idx;
}

size_t draw_len(Rng &rng, const RuleParams &p, size_t most)
{
    // With min_len 2 and mean_len 3.5 the length is 2 plus a Poisson draw of mean 1.5, cut at most
    // or max_len. The result never falls below least, even when most does, so the cutters can
    // return less than this length and their caller has to check.
    size_t least = (size_t)std::max(2, p.min_len);
    size_t k = least + (size_t)rng.poisson(std::max(0.0, p.mean_len - (double)least));
    return std::clamp(k, least, std::max(least, std::min(most, (size_t)p.max_len)));
}

/* An association rule: item numbers, the last is the right side. */
std::vector<int> cut_association_rule(Rng &rng, const RuleParams &p, const Transaction &t)
{
    size_t k = draw_len(rng, p, t.items.size());
    std::vector<int> out;
    if (rng.uniform() < p.pattern_share) {
        /* The items of one planted pattern instance, when one has two or more. */
        std::vector<int> groups;
        // An instance is listed once per item it owns, so one with four items is picked twice as
        // often as one with two.
        for (int o : t.origin)
            if (o >= 0 && std::count(t.origin.begin(), t.origin.end(), o) >= 2) groups.push_back(o);
        if (!groups.empty()) {
            int g = groups[rng.below(groups.size())];
            std::vector<int> members;
            for (size_t i = 0; i < t.items.size(); ++i)
                if (t.origin[i] == g) members.push_back(t.items[i]);
            // When the instance has fewer than k items the rule is simply shorter; generate_rules
            // decides whether to accept it.
            for (size_t i : choose(rng, members.size(), k)) out.push_back(members[i]);
            return out;
        }
    }
    // Reached for the share of rare rules, and also when the basket holds no instance of two
    // items.
    for (size_t i : choose(rng, t.items.size(), k)) out.push_back(t.items[i]);
    return out;
}

/* A sequence rule: one item list per element, elements in increasing time order. */
std::vector<std::vector<int>> cut_sequence_rule(Rng &rng, const RuleParams &p, const Customer &c)
{
    // Needs a customer of at least two transactions, each with an item; history() fills empty ones
    // and generate_rules skips customers that are too short. May return a single element, which
    // the caller rejects.
    std::vector<std::vector<int>> elems;
    const auto &tx = c.tx;
    // Expects a before b in time. The window limits the gap between neighbouring elements, not the
    // span of the whole rule.
    auto fits = [&](size_t a, size_t b) {
        return p.window <= 0 || tx[b].time - tx[a].time <= p.window;
    };
    auto element = [&](const Transaction &t, const std::vector<int> &from) {
        // One item in 70 percent of the cases, otherwise two; choose() gives one when the source
        // has only one.
        size_t k = rng.uniform() < 0.7 ? 1 : 2;
        std::vector<int> e;
        for (size_t i : choose(rng, from.size(), k)) e.push_back(from[i]);
        (void)t;
        return e;
    };
    size_t m = draw_len(rng, p, tx.size());
    if (rng.uniform() < p.pattern_share) {
        /* Follow one planted sequence instance through the transactions it was placed in. */
        std::vector<int> instances;
        // Instance numbers run across the whole history, so the same number in several
        // transactions marks one planted sequence. Each item adds an entry, which favours the
        // larger instances.
        for (const auto &t : tx)
            for (int o : t.origin)
                if (o >= 0) instances.push_back(o);
        if (!instances.empty()) {
            int g = instances[rng.below(instances.size())];
            std::vector<size_t> at;
            for (size_t i = 0; i < tx.size(); ++i)
                if (std::find(tx[i].origin.begin(), tx[i].origin.end(), g) != tx[i].origin.end())
                    at.push_back(i);
            if (at.size() >= 2) {
                // The last place is excluded as a start, since nothing could follow it.
                size_t first = rng.below(at.size() - 1);
                size_t prev = at[first];
                for (size_t j = first; j < at.size() && elems.size() < m; ++j) {
                    if (j > first && !fits(prev, at[j])) break;
                    std::vector<int> from;
                    // Only the items this instance brought are offered, not others in the same
                    // transaction.
                    for (size_t i = 0; i < tx[at[j]].items.size(); ++i)
                        if (tx[at[j]].origin[i] == g) from.push_back(tx[at[j]].items[i]);
                    elems.push_back(element(tx[at[j]], from));
                    prev = at[j];
                }
                if (elems.size() >= 2) return elems;
                // The window cut the instance down to one element; drop it and start over below
                // with any items.
                elems.clear();
            }
        }
    }
    // Starting before the last transaction leaves room for at least one follower.
    size_t cur = rng.below(tx.size() - 1);
    elems.push_back(element(tx[cur], tx[cur].items));
    while (elems.size() < m) {
        // Skips one transaction in 30 percent of the steps. If that runs past the end, the direct
        // neighbour is taken instead.
        size_t next = cur + 1 + (rng.uniform() < 0.3 ? 1 : 0);
        if (next >= tx.size()) next = cur + 1;
        if (next >= tx.size() || !fits(cur, next)) break;
        elems.push_back(element(tx[next], tx[next].items));
        cur = next;
    }
    return elems;
}

/* Writes rules in layout 1 (association) or 4 (sequences), width item variables; the
   rows of `first` (already written text, RULEIDs 1..) come before them. */
void write_rules(Kind kind, int items, const std::vector<std::vector<std::vector<int>>> &rules, size_t width,
                 const std::string &csv_path, const std::vector<std::string> *first,
                 const std::vector<double> *conf = nullptr)
{
    const bool seq = kind == Kind::sequence;
    CsvOut out(csv_path);
    // Column order here must match the fields given to write_schema at the end and the values
    // written per row.
    out.text(seq ? "RULEID,NITEMS,COUNT,CONF,SUPPORT" : "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,EXP_CONF");
    for (size_t k = 1; k <= width; ++k) {
        out.text(seq ? ",ISET" : ",ITEM");
        out.num((int64_t)k);
    }
    out.chr('\n');
    int64_t id = 0;
    // These rows are copied as they stand, so they must already have width item columns.
    if (first)
        for (const std::string &row : *first) {
            out.text(row);
            out.end_row();
            ++id;
        }
    int text_width = item_width(items);
    // An element holds up to two items joined by " & ": with 1000 items that is 4 + 3 + 4 = 11
    // characters.
    if (seq) text_width = std::max(text_width, 2 * item_width(items) + 3);
    for (size_t r = 0; r < rules.size(); ++r) {
        const auto &rule = rules[r];
        out.num(++id);
        if (seq) {
            out.chr(',');
            out.num((int64_t)rule.size());
            out.text(",0,0,0");
        } else {
            out.chr(',');
            out.num((int64_t)rule.size() - 1);
            if (conf) {
                char tmp[32];
                // conf is parallel to rules, so the caller has to reorder both together.
                std::snprintf(tmp, sizeof tmp, ",1,0,%.6f,0,0,0", (*conf)[r]);
                out.text(tmp);
            } else {
                out.text(",1,0,0,0,0,0");
            }
        }
        // The comma comes before the test, so short rules still get their empty columns: width 4
        // and items 3 and 7 give ",i3,i7,,".
        for (size_t k = 0; k < width; ++k) {
            out.chr(',');
            if (k >= rule.size()) continue;
            for (size_t i = 0; i < rule[k].size(); ++i) {
                if (i) out.text(" & ");
                out.item(rule[k][i]);
            }
        }
        out.end_row();
    }
    out.close();

    std::vector<Field> fields{{"RULEID", "number"}};
    if (seq) {
        for (const char *n : {"NITEMS", "COUNT", "CONF", "SUPPORT"}) fields.push_back({n, "number"});
    } else {
        for (const char *n : {"LHS", "RHS", "COUNT", "CONF", "LIFT", "SUPPORT", "EXP_CONF"})
            fields.push_back({n, "number"});
    }
    for (size_t k = 1; k <= width; ++k)
        fields.push_back({std::string(seq ? "ISET" : "ITEM") + std::to_string(k), "string", text_width});
    write_schema(csv_path, fields);
}

}  // namespace

std::string schema_path(const std::string &csv_path)
{
    std::string base = csv_path;
    // "a/x.csv" gives "a/x.schema.json". A path without that ending keeps its full name, and so
    // does one that is nothing but ".csv".
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".csv") == 0) base.resize(base.size() - 4);
    return base + ".schema.json";
}

Sample generate_data(const DataParams &p, const std::string &csv_path, DataSummary *summary)
{
    Generator gen(p);
    Sample s;
    s.kind = p.kind;
    s.items = p.items;
    s.popularity = gen.popularity_;
    CsvOut out(csv_path);
    const bool seq = p.kind == Kind::sequence;
    out.text(seq ? "cust,time,item\n" : "cust,item\n");
    // Customers are written as they are made and only the sample stays in memory, so the number of
    // customers does not drive memory use.
    for (int64_t c = 0; c < p.customers; ++c) {
        Customer cust;
        if (seq) cust = gen.history();
        else cust.tx.push_back(gen.basket(p.basket_len));
        for (const auto &t : cust.tx) {
            for (int it : t.items) {
                out.num(c + 1);
                out.chr(',');
                if (seq) { out.num(t.time); out.chr(','); }
                out.item(it);
                out.end_row();
            }
        }
        // Comes after the rows are written, because cust is moved from here.
        gen.keep(s, c, std::move(cust));
    }
    int64_t rows = out.rows();
    int64_t bytes = out.close();
    std::vector<Field> fields{{"cust", "integer"}};
    if (seq) fields.push_back({"time", "integer"});
    fields.push_back({"item", "string", item_width(p.items)});
    write_schema(csv_path, fields);
    // rows counts item rows without the header, while bytes includes it. The caller may pass null.
    if (summary) *summary = {p.customers, rows, bytes};
    return s;
}

/* Confidence of each association rule (its last item the right side) on the kept
   customers: customers holding the whole rule over those holding its left side, counted
   through one bit set of customers per item. */
static std::vector<double> sample_confidence(const Sample &s, const std::vector<std::vector<std::vector<int>>> &rules)
{
    // Rounded up to whole 64-bit words: 65 customers need 2.
    const size_t words = (s.customers.size() + 63) / 64;
    std::vector<uint64_t> holders((size_t)s.items * words, 0);
    // Only for association data, where tx[0] is the whole basket. With 2 words per item, customer
    // 70 holding item 2 sets bit 6 of word 2 * 2 + 1 = 5.
    for (size_t c = 0; c < s.customers.size(); ++c)
        for (int it : s.customers[c].tx[0].items) holders[(size_t)it * words + c / 64] |= 1ull << (c % 64);
    std::vector<double> conf;
    conf.reserve(rules.size());
    std::vector<uint64_t> lhs(words);
    for (const auto &rule : rules) {
        // Starts with every customer and narrows by each left item. The spare bits of the last
        // word are cleared by the first AND, since holders has none set there; this needs at least
        // one left item, which rules of two or more have.
        std::fill(lhs.begin(), lhs.end(), ~0ull);
        for (size_t k = 0; k + 1 < rule.size(); ++k)
            for (size_t w = 0; w < words; ++w) lhs[w] &= holders[(size_t)rule[k][0] * words + w];
        int64_t left = 0, whole = 0;
        for (size_t w = 0; w < words; ++w) {
            left += __builtin_popcountll(lhs[w]);
            whole += __builtin_popcountll(lhs[w] & holders[(size_t)rule.back()[0] * words + w]);
        }
        conf.push_back(left > 0 ? (double)whole / (double)left : 0.0);
    }
    return conf;
}

void generate_rules(const Sample &s, const RuleParams &p, const std::string &csv_path)
{
    // Data and rules both default to seed 1; the mixing starts this stream from a different value
    // than the generator's.
    Rng rng(p.seed * 0x9E3779B97F4A7C15ull + 17);
    const bool seq = s.kind == Kind::sequence;
    if (s.customers.empty()) throw std::runtime_error("no customers to cut rules from");
    std::vector<std::vector<std::vector<int>>> rules;   /* rule -> elements -> items */
    rules.reserve((size_t)p.count);
    size_t width = 2;
    for (int64_t r = 0; r < p.count; ++r) {
        std::vector<std::vector<int>> rule;
        /* Rules shorter than asked for are cut again from another customer; after many
           tries any rule of two or more is taken. */
        for (int tries = 0; tries < 2000 && rule.empty(); ++tries) {
            // With min_len 4 the first 1000 tries insist on four elements, the next 1000 accept
            // two. The size tests before the cut also keep cut_sequence_rule from getting a
            // customer with a single transaction.
            const size_t least = tries < 1000 ? (size_t)std::max(2, p.min_len) : 2;
            const Customer &c = s.customers[rng.below(s.customers.size())];
            if (seq) {
                if (c.tx.size() < least) continue;
                auto e = cut_sequence_rule(rng, p, c);
                if (e.size() >= least) rule = std::move(e);
            } else {
                if (c.tx[0].items.size() < least) continue;
                auto items = cut_association_rule(rng, p, c.tx[0]);
                if (items.size() < least) continue;
                // Each item becomes an element of its own, so both kinds share one rule shape and
                // write_rules can treat them alike.
                for (int it : items) rule.push_back({it});
            }
        }
        if (rule.empty()) throw std::runtime_error("the customers are too small to cut rules from");
        // The longest rule sets the number of item columns in the file.
        width = std::max(width, rule.size());
        rules.push_back(std::move(rule));
    }

    if (seq || !p.confidence_order) {
        write_rules(s.kind, s.items, rules, width, csv_path, nullptr);
        return;
    }
    std::vector<double> conf = sample_confidence(s, rules);
    std::vector<size_t> order(rules.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so rules of equal confidence stay in the order they were cut and the file is the
    // same on each run with the same seed.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return conf[a] > conf[b]; });
    std::vector<std::vector<std::vector<int>>> sorted;
    std::vector<double> sorted_conf;
    for (size_t i : order) {
        // order names each rule once, so moving out of rules is sound; the confidence is copied in
        // the same step to stay aligned.
        sorted.push_back(std::move(rules[i]));
        sorted_conf.push_back(conf[i]);
    }
    write_rules(s.kind, s.items, sorted, width, csv_path, nullptr, &sorted_conf);
}

void dilute_rules(const Sample &s, const RuleParams &p, const std::string &src, int64_t total,
                  const std::string &csv_path)
{
    const bool seq = s.kind == Kind::sequence;
    std::ifstream in(src);
    std::string header;
    if (!std::getline(in, header)) throw std::runtime_error("cannot read " + src);
    std::vector<std::string> kept;
    // Lines are kept as text without the newline, which end_row() puts back.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) kept.push_back(line);
    size_t width = 0;
    // Counts the item columns in the header: ",ITEM1,ITEM2,ITEM3" gives 3. Stepping at forward by
    // one keeps find() from returning the same match again.
    for (size_t at = 0; (at = header.find(seq ? ",ISET" : ",ITEM", at)) != std::string::npos; ++at) ++width;

    Rng rng(p.seed * 0x2545F4914F6CDD1Dull + 99);
    WeightedPick pick(s.popularity);
    std::vector<std::vector<std::vector<int>>> rules;
    // With 100 source rules and a total of 150, 50 are added with RULEIDs 101 to 150. If the
    // source already has total rules or more, none are added and none are removed.
    for (int64_t r = (int64_t)kept.size(); r < total; ++r) {
        // Passing width as the limit keeps new rules within the source's columns, provided width
        // is not below the shortest length asked for.
        size_t k = draw_len(rng, p, width);
        std::vector<std::vector<int>> rule;
        std::vector<int> used;
        for (size_t e = 0; e < k; ++e) {
            size_t n = seq && rng.uniform() >= 0.7 ? 2 : 1;
            std::vector<int> elem;
            // An item is used once per rule, across its elements as well. The loop ends only while
            // unused items remain, so there must be more items than the longest rule can hold: 8
            // elements of two need 16.
            while (elem.size() < n) {
                int it = (int)pick.pick(rng);
                if (std::find(used.begin(), used.end(), it) != used.end()) continue;
                used.push_back(it);
                elem.push_back(it);
            }
            rule.push_back(std::move(elem));
        }
        rules.push_back(std::move(rule));
    }
    write_rules(s.kind, s.items, rules, width, csv_path, &kept);
}

}  // namespace bench
