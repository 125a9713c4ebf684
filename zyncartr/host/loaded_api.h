/*
** The module's entries for a loaded rule set: the rules read, checked and indexed once
** inside a step (prepare), then baskets scored many times, from several threads at once,
** each thread in a workspace of its own carved from memory the host gives. Both sides
** include this header; the host finds the table through the module descriptor's
** extension (entry/image_info.h).
**
** Rules of these entries:
**   - prepare runs in a step like proc_main and ends the run as proc_main would when the
**     statements, the hierarchy or the rules are refused; when it returns, the run is
**     not ended: every pool the step's module made holds the loaded set, and the host
**     keeps them alive for as long as it uses the set;
**   - the other entries call no host service, take no lock and never end a run; a
**     loaded set is read-only for them, a workspace belongs to one thread at a time.
**
** loaded_entries (72 bytes)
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
*/
#ifndef ZYNCARTR_HOST_LOADED_API_H
#define ZYNCARTR_HOST_LOADED_API_H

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

/* Results of score_basket. */
enum {
    LOADED_SCORED = 0,        /* handed to the scorer; its rows went to the sink          */
    LOADED_DROPPED = 1,       /* fewer than MINSZ or more than MAXSZ observations         */
    LOADED_PARENT_ITEM = 2    /* item *detail is a parent in the hierarchy: the step ends */
                              /* with 1008 ("Transaction item ... also appears in the     */
                              /* item hierarchy.")                                        */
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
};
static_assert(sizeof(loaded_entries) == 72, "loaded_entries is 72 bytes");
static_assert(offsetof(loaded_entries, prepare) == 8, "loaded_entries.prepare");
static_assert(offsetof(loaded_entries, describe) == 16, "loaded_entries.describe");
static_assert(offsetof(loaded_entries, work_bytes) == 24, "loaded_entries.work_bytes");
static_assert(offsetof(loaded_entries, work_init) == 32, "loaded_entries.work_init");
static_assert(offsetof(loaded_entries, score_basket) == 40, "loaded_entries.score_basket");
static_assert(offsetof(loaded_entries, item_number) == 48, "loaded_entries.item_number");
static_assert(offsetof(loaded_entries, basket_items) == 56, "loaded_entries.basket_items");
static_assert(offsetof(loaded_entries, item_text) == 64, "loaded_entries.item_text");

#endif
