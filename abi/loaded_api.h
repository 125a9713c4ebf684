/*
** The module's entries for a loaded rule set: the rules read, checked and indexed once
** inside a step (prepare), then baskets scored many times, from several threads at once,
** each thread in a workspace of its own carved from memory the host gives. Both sides
** include this header; the host finds the table through the module descriptor's
** extension (abi/image_info.h).
**
** Rules of these entries:
**   - prepare runs in a step like proc_main and ends the run as proc_main would when the
**     statements, the hierarchy or the rules are refused; when it returns, the run is
**     not ended: every pool the step's module made holds the loaded set, and the host
**     keeps them alive for as long as it uses the set;
**   - the other entries call no host service, take no lock and never end a run; a
**     loaded set is read-only for them, a workspace belongs to one thread at a time.
**
** loaded_entries (80 bytes)
**   OFFSET SIZE  FIELD
**        0    4  size          sizeof(loaded_entries)
**        4    4  version       LOADED_API_VERSION
**        8    8  prepare
**       16    8  describe
**       24    8  work_bytes
**       32    8  work_init
**       40    8  score_basket
**       48    8  item_number
**       56    8  basket_items
**       64    8  item_text
**       72    8  rank_basket
**
** loaded_ranked (48 bytes): one recommendation, as a TOP= row carries it
**   OFFSET SIZE  FIELD
**        0    4  item          item number (item_text names it)
**        4    4  rank          1, 2, ...
**        8    8  value         numeric TARGET: the number TARGET holds; else missing
**       16    8  rule_id       RULEID of the best rule
**       24    8  conf          CONF, LIFT, SUPPORT of that rule (missing: the host's
**       32    8  lift            missing value)
**       40    8  support
*/
#ifndef ZYN_ABI_LOADED_API_H
#define ZYN_ABI_LOADED_API_H

#include <stddef.h>
#include <stdint.h>

#define LOADED_API_VERSION 1u
#define LOADED_WORK_ALIGN 16          /* work_init's memory is aligned to this         */

struct loaded_set;    /* the module's loaded rules; opaque to the host                 */
struct loaded_work;   /* one thread's workspace; opaque to the host                    */

/* What the host needs to know of a loaded set. */
struct loaded_facts {
    int32_t format;           /* RULES layout, 1 to 4                                    */
    int32_t rule_count;       /* rules loaded (0: every basket scores to nothing)        */
    int32_t item_count;       /* items of the dictionary                                 */
    int32_t timed;            /* non-zero: baskets carry times (SEQUENCE)                */
    int32_t no_rhs;           /* NO_RHS                                                   */
    int32_t write_unmatched;  /* INCLUDE ALL_CUST                                         */
    int32_t min_size;         /* MINSZ                                                    */
    int32_t max_size;         /* MAXSZ                                                    */
};

/* One basket: `count` item texts (trailing blanks insignificant) and, when timed, a
   time each, in observation order. */
struct loaded_basket {
    int32_t count;
    int32_t reserved;
    const char *const *texts;
    const int32_t *lens;
    const double *times;      /* null unless timed                                        */
};

/* Receives the RULEIDs of a basket's rows in the step's order, some at a time. */
typedef void (*loaded_sink_fn)(void *arg, const double *rule_ids, int32_t count);

/* A basket's recommendations in rank order (rank_basket). */
struct loaded_ranked {
    int32_t item;
    int32_t rank;
    double value;
    double rule_id;
    double conf;
    double lift;
    double support;
};
static_assert(sizeof(loaded_ranked) == 48, "loaded_ranked is 48 bytes");
static_assert(offsetof(loaded_ranked, rank) == 4, "loaded_ranked.rank");
static_assert(offsetof(loaded_ranked, value) == 8, "loaded_ranked.value");
static_assert(offsetof(loaded_ranked, rule_id) == 16, "loaded_ranked.rule_id");
static_assert(offsetof(loaded_ranked, conf) == 24, "loaded_ranked.conf");
static_assert(offsetof(loaded_ranked, lift) == 32, "loaded_ranked.lift");
static_assert(offsetof(loaded_ranked, support) == 40, "loaded_ranked.support");

/* Receives a basket's recommendations, best first, some at a time. */
typedef void (*loaded_rank_fn)(void *arg, const loaded_ranked *rows, int32_t count);

/* The measures a loaded set ranks by (rank_basket's `by`), as BY= names them. */
enum {
    LOADED_BY_CONF = 0,
    LOADED_BY_LIFT = 1,
    LOADED_BY_SUPPORT = 2
};

/* Results of score_basket. */
enum {
    LOADED_SCORED = 0,        /* handed to the scorer; its rows went to the sink          */
    LOADED_DROPPED = 1,       /* fewer than MINSZ or more than MAXSZ observations         */
    LOADED_PARENT_ITEM = 2,   /* item *detail is a parent in the hierarchy: the step ends */
                              /* with 1008 ("Transaction item ... also appears in the     */
                              /* item hierarchy.")                                        */
    LOADED_NOT_RANKED = 3     /* rank_basket on a set prepared without TOP=               */
};

struct loaded_entries {
    uint32_t size;
    uint32_t version;
    /* In a step: the statements checked, hierarchy and rules read, the index built.
       Ends the run on failure as proc_main does. */
    loaded_set *(*prepare)(void);
    void (*describe)(const loaded_set *set, loaded_facts *out);
    /* Bytes of one workspace, LOADED_WORK_ALIGN-aligned, zero-filled by the host. */
    int64_t (*work_bytes)(const loaded_set *set);
    loaded_work *(*work_init)(const loaded_set *set, void *mem, int64_t bytes);
    /* Scores one basket; *detail gets the index of the item a LOADED_PARENT_ITEM names. */
    int32_t (*score_basket)(loaded_work *work, const loaded_basket *basket, loaded_sink_fn sink,
                            void *sink_arg, int32_t *detail);
    /* The item number of a text as a transaction item is looked up (NORM applied), or -1. */
    int32_t (*item_number)(loaded_work *work, const char *text, int32_t len);
    /* The item numbers of the last basket scored in this workspace, ancestors included. */
    int32_t (*basket_items)(const loaded_work *work, const int32_t **items);
    /* The dictionary's text of an item number: its length, *text the bytes. */
    int32_t (*item_text)(const loaded_set *set, int32_t item_no, const char **text);
    /* A set prepared under TOP=: one basket's recommendations as a TOP= step ranks
       them, by `by` (LOADED_BY_*), at most `top` (0: every one), to the sink; results
       as score_basket's. */
    int32_t (*rank_basket)(loaded_work *work, const loaded_basket *basket, int32_t by, int32_t top,
                           loaded_rank_fn sink, void *sink_arg, int32_t *detail);
};
static_assert(sizeof(loaded_entries) == 80, "loaded_entries is 80 bytes");
static_assert(offsetof(loaded_entries, prepare) == 8, "loaded_entries.prepare");
static_assert(offsetof(loaded_entries, describe) == 16, "loaded_entries.describe");
static_assert(offsetof(loaded_entries, work_bytes) == 24, "loaded_entries.work_bytes");
static_assert(offsetof(loaded_entries, work_init) == 32, "loaded_entries.work_init");
static_assert(offsetof(loaded_entries, score_basket) == 40, "loaded_entries.score_basket");
static_assert(offsetof(loaded_entries, item_number) == 48, "loaded_entries.item_number");
static_assert(offsetof(loaded_entries, basket_items) == 56, "loaded_entries.basket_items");
static_assert(offsetof(loaded_entries, item_text) == 64, "loaded_entries.item_text");
static_assert(offsetof(loaded_entries, rank_basket) == 72, "loaded_entries.rank_basket");

#endif
