/*
** A loaded rule set: the rules of a CARTREC step read, checked and indexed once by the
** module, then used to score baskets many times, from any number of threads at once,
** with the rows the step would write for them. A long-lived process (the Python
** package's zyn.Rules, a recommendation service) keeps one and shares it.
**
** Loading runs the module's own checks of the statements, the hierarchy and the rules
** as a step does, so a failed load gives the step's messages and end code (LoadError).
** The index lives in memory of its own: one copy per process whatever the number of
** threads; each thread that scores borrows a workspace of its own (work_bytes()).
**
**   zyn::LoadOptions o;
**   o.rules = "'rules.csv'";                    // RULES DATA= as a statement writes it
**   o.no_rhs = true;
**   auto rules = zyn::LoadedRules::load(o);     // throws LoadError / std::runtime_error
**   std::vector<std::string_view> items = {"milk", "bread"};
**   zyn::BasketScore s = rules->score_basket(zyn::basket_of(items));
**   // s.rule_ids: the RULEIDs in the order the step writes them
**
**   o.rank = true;                              // ranked as a TOP= step ranks
**   auto ranked = zyn::LoadedRules::load(o);
**   auto recs = ranked->recommend_basket(zyn::basket_of(items), 3, "lift");
*/
#ifndef ZYN_LOADED_LOADED_RULES_H
#define ZYN_LOADED_LOADED_RULES_H

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyn {

struct MemoryTable;

/* What a rule set is loaded from and how it scores: the options of the CARTREC step
   that concern the rules. Data sets are named as a statement names them: "lib.member",
   a member of WORK, or a quoted path ("'rules.csv'"). */
struct LoadOptions {
    std::string rules;                           /* RULES DATA= (required)                 */
    std::optional<int64_t> num_rules;            /* NUMRULES=                              */
    std::vector<std::string> hierarchy;          /* HIERARCHY DATA=, one data set a level  */
    std::string dimension;                       /* DIMENSION DATA= (instead of hierarchy) */
    std::string dimension_child, dimension_parent, dimension_level;   /* CHILD= PARENT= LEVEL= */
    bool norm = false;                           /* NORM                                   */
    bool no_rhs = false;                         /* NO_RHS                                 */
    bool include_all = false;                    /* INCLUDE ALL_CUST                       */
    std::optional<int64_t> min_size, max_size;   /* MINSZ= MAXSZ= (the step checks them)   */
    bool timed = false;                          /* baskets carry times: SEQUENCE          */
    /* Transaction items are numbers (a numeric TARGET): each basket item is the
       number's text right-aligned in 12 places, as a numeric TARGET is read. */
    bool numeric_items = false;
    std::optional<int64_t> same, window;         /* SAME= WINDOW= (with timed), >= 0       */
    /* Libraries: name -> folder or database text, as zyn --lib takes them. */
    std::vector<std::pair<std::string, std::string>> libraries;
    /* Members of WORK held in memory (the Python package's DataFrames). */
    std::vector<std::pair<std::string, std::shared_ptr<const MemoryTable>>> work;
    /* Host settings (--set NAME=VALUE). */
    std::vector<std::pair<std::string, std::string>> settings;
    /* The module library; empty: libzyncartr.so beside the running program, or the
       ZYN_MODULE environment variable. */
    std::string module_path;
    /* Ranked recommendations (recommend_basket, recommend_many): the set is loaded as a
       TOP=ALL step and ranks as that step does, by any of the three measures. Its
       score_basket rows are then those of NO_RHS (TOP= implies it). */
    bool rank = false;
    /* What recommend_basket and recommend_many rank by when a call names nothing. */
    std::optional<int32_t> top;                  /* TOP= (none: every candidate)           */
    std::string by = "confidence";               /* BY=: confidence, lift or support       */
};


/* A load the module refused: its end code (1008, 1012, 1016, 3000) and the log lines
   the step would have written (ERROR: ...), one string with a newline after each. */
struct LoadError : std::runtime_error {
    int end_code;
    std::string log;
    LoadError(int code, std::string lines);
};

/* One basket: item texts as the transactions hold them (trailing blanks do not count),
   and with a timed rule set one time per item (seconds, days or any number). */
struct BasketView {
    const std::string_view *items = nullptr;
    const double *times = nullptr;                 /* null unless timed                     */
    size_t count = 0;
};
inline BasketView basket_of(const std::vector<std::string_view> &items, const std::vector<double> *times = nullptr)
{
    return BasketView{items.data(), times != nullptr ? times->data() : nullptr, items.size()};
}

/* What one basket gave. */
enum class BasketOutcome {
    scored,            /* handed to the scorer: rule_ids holds its rows               */
    dropped,           /* fewer than MINSZ or more than MAXSZ items: no rows          */
};
struct BasketScore {
    BasketOutcome outcome = BasketOutcome::scored;
    /* RULEIDs of the rows, in the step's order. With INCLUDE ALL_CUST a scored basket
       without a rule has one NaN (the missing RULEID). */
    std::vector<double> rule_ids;
};

/* A basket's item the loaded rules cannot take: the step ends with this code and the
   message (a transaction item that is a parent in the hierarchy: 1008). The rule set
   stays usable. */
struct BasketError : std::runtime_error {
    int end_code;
    BasketError(int code, const std::string &message) : std::runtime_error(message), end_code(code) {}
};

/* One recommended item: the right-side item of its best rule, as a TOP= row carries
   it. `item` is the item as the step names it: the dictionary's text (NORM's form, a
   number's own text), or with numeric_items the number TARGET holds in its shortest
   text, empty when the rule item is no number (TARGET missing). Measures are NaN where
   the rules have no such variable or value. */
struct Recommendation {
    std::string item;
    double rule_id;
    double confidence, lift, support;
    double value = std::numeric_limits<double>::quiet_NaN();   /* numeric_items: TARGET */
};

/* Many baskets: a run of equal `customer` values is one basket, as the step groups
   adjacent observations with equal ID values. */
struct TransactionsView {
    size_t rows = 0;
    const int64_t *customer = nullptr;             /* per row                               */
    const std::string_view *items = nullptr;       /* per row                               */
    const double *times = nullptr;                 /* per row; null unless timed            */
};
/* The rows of many baskets: OUT= as the step writes it, column by column. */
struct TableScore {
    std::vector<int64_t> customer;                 /* per row: the customer's value         */
    std::vector<double> rule_id;                   /* per row: RULEID (NaN: missing)        */
    int64_t customers = 0, scored = 0, dropped = 0;
};

/* The recommendations of many baskets, column by column, in input order and rank
   order within a customer. Items by their number in the set, which item_name()
   names as a Recommendation does; with numeric_items `value` is what TARGET holds. */
struct TableRecommend {
    std::vector<int64_t> customer;                 /* per row: the customer's value         */
    std::vector<int32_t> item;                     /* per row: the item's number            */
    std::vector<double> rule_id, confidence, lift, support;   /* per row                    */
    std::vector<double> value;                     /* per row, with numeric_items only      */
    int64_t customers = 0, scored = 0, dropped = 0;
};

/* Set by another thread to stop a long call: it then throws Stopped. */
using StopFlag = std::atomic<bool>;
struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped") {}
};

class LoadedRules {
public:
    /* Reads, checks and indexes the rules. Throws LoadError when the module refuses
       them (messages and end code as the step's), std::runtime_error when the module
       cannot be loaded. `log` (optional) gets the load's notes and warnings. Loading is
       serialised with every other session of the process (zyn::session_mutex()). */
    static std::shared_ptr<const LoadedRules> load(const LoadOptions &options, std::string *log = nullptr);
    ~LoadedRules();
    LoadedRules(const LoadedRules &) = delete;
    LoadedRules &operator=(const LoadedRules &) = delete;

    /* Everything below is safe to call from any number of threads at once. */

    /* Scores one basket. Throws BasketError for an item the step would end on. */
    BasketScore score_basket(const BasketView &basket) const;

    /* Scores many baskets on `threads` threads (0: the cores of the affinity mask, at
       most 16); rows in input order, the same as on one thread. `stop` (optional) is
       polled between baskets. Throws BasketError, Stopped. */
    TableScore score_many(const TransactionsView &tx, int threads = 0, const StopFlag *stop = nullptr) const;
    /* score_many's rows in parts, in input order, each ending where a customer ends
       (the counts are the part's): joined they are score_many's. A caller that puts the
       rows into arrays of its own copies each part in place, on threads, without the
       join. */
    std::vector<TableScore> score_parts(const TransactionsView &tx, int threads = 0,
                                        const StopFlag *stop = nullptr) const;

    /* Ranked recommendations for one basket, the rows a TOP= step writes for it,
       ranked in the module: matching as under NO_RHS, the right-side items (sequences:
       of the last element) the basket does not own (in it, or an ancestor of one of its
       items), each once from its best rule (highest `by`, missing last, then lowest
       RULEID, then the first in RULES; two items of one rule in right-side order), at
       most `top` (none: the options' TOP=, else every one). `by` empty: the options'
       BY. Needs a set loaded with `rank` (std::invalid_argument otherwise, and for
       itemsets, a `top` below 1 or a `by` of another name). Throws BasketError. */
    std::vector<Recommendation> recommend_basket(const BasketView &basket, std::optional<int32_t> top = std::nullopt,
                                                 const std::string &by = "") const;

    /* recommend_basket for many baskets (as score_many cuts them), on `threads`
       threads; the same rows on any number. Throws as recommend_basket, and Stopped. */
    TableRecommend recommend_many(const TransactionsView &tx, std::optional<int32_t> top = std::nullopt,
                                  const std::string &by = "", int threads = 0, const StopFlag *stop = nullptr) const;
    /* recommend_many's rows in parts, as score_parts gives score_many's. */
    std::vector<TableRecommend> recommend_parts(const TransactionsView &tx, std::optional<int32_t> top = std::nullopt,
                                                const std::string &by = "", int threads = 0,
                                                const StopFlag *stop = nullptr) const;
    /* The item text a Recommendation holds for item number `item` of a character
       TARGET (TableRecommend's items). */
    std::string item_name(int32_t item) const;

    /* The rule set. */
    int format() const;                 /* RULES layout: 1 counted, 2 itemsets, 3 arrow, 4 sequence */
    int64_t rule_count() const;
    bool timed() const;                 /* baskets must carry times                  */
    const LoadOptions &options() const;
    /* Bytes of one thread's workspace (the index is shared and not counted). */
    int64_t work_bytes() const;

    struct Impl;

private:
    explicit LoadedRules(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/* Threads to score on when none are asked for: the cores of the affinity mask, at
   most 16. */
int default_score_threads();

}  // namespace zyn

#endif
