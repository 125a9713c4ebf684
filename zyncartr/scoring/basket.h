/*
** Transactions and baskets: one sequential pass over DATA=, cut into baskets of
** adjacent observations with equal ID values, each valid basket handed to the
** registered per-basket scorer.
**
** Entry order. Without a SEQUENCE variable a basket's entries are distinct and in
** ascending item number, ancestors included. With one, the observed entries come in
** observation order with their times, repeats kept, and the ancestors follow: every
** observed entry brings each of its ancestors at its own time, so a category occurs
** whenever one of its products does (one ancestor entry per distinct time).
*/
#ifndef ZYNCARTR_SCORING_BASKET_H
#define ZYNCARTR_SCORING_BASKET_H

#include "../entry/run_records.h"

#define BASKET_READ_MODE 1           /* ds_read_begin: sequential                         */
#define BASKET_TARGET_SLACK 4        /* bytes of the TARGET buffer beyond its text width  */
#define DOUBLE_EXPONENT_MASK 0x7FF0000000000000ull   /* all eleven exponent bits: missing */

struct basket {
    int32_t item_count;      /* number of entries                                       */
    const uint8_t *id_values;/* the basket's ID values, each at its var_ref length      */
    int32_t *item_numbers;   /* item_no of each entry                                   */
    double *times;           /* SEQUENCE value of each entry; null without SEQUENCE     */
    seq_context *seq;        /* set by the sequence scorer                              */
};

/* What one pass over DATA= did, for the closing note. */
struct basket_tally {
    int64_t customers;       /* baskets formed (runs of equal ID values)                */
    int64_t scored;          /* baskets handed to the scorer                            */
    int64_t dropped;         /* baskets too small, too large or anonymous               */
    int32_t observed;        /* an observation was read that was not skipped            */
    const uint8_t *runs;     /* a part's record for the split check (split_check_take_runs) */
    int64_t runs_bytes;
};

/* How a pass over DATA= begins and ends (scoring in parts: scoring/parts.cpp). */
enum pass_mode {
    PASS_WHOLE = 0,          /* the whole data set                                      */
    PASS_FIRST_PART = 1,     /* the first part: begins as the data set does             */
    PASS_LATER_PART = 2,     /* a later part: begins with a basket                      */
    PASS_FIND_START = 3,     /* reads on to an observation that surely opens a basket   */
};

/* What a pass reads and where its baskets go: read_baskets' arguments. */
struct pass_args {
    host_ds *data;
    int32_t id_count;
    var_ref *id_vars;
    var_ref *target_var;
    var_ref *sequence_var;
    item_dict *dict;
    int32_t max_size, min_size;
    scorer_hook *scorer;
    host_pool *pool;
    int32_t id_nomiss, target_nomiss;
};

/* Most entries one basket can hold: MAXSZ observations, each with room for all its
   ancestors (the depth measured when the hierarchy was read), so none is ever cut off.
   The transaction reader and the sequence scorer size their arrays with it. */
static inline int64_t basket_entry_capacity(int32_t max_size, const item_dict *dict)
{
    return (int64_t)max_size * (1 + (int64_t)dict->ancestor_depth);
}

/* A numeric value whose exponent bits are all set: the host's missing values. */
static inline int value_is_missing(double v)
{
    uint64_t bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    return (bits & DOUBLE_EXPONENT_MASK) == DOUBLE_EXPONENT_MASK;
}

/* The check for customers whose observations are not adjacent (split_check.cpp): exact
   for the first SPLIT_CHECK_CUSTOMERS customers, or as many as SPLIT_CHECK_ID_BYTES of
   ID values hold when they are longer than 256 bytes; partial beyond. */
#define SPLIT_CHECK_CUSTOMERS 65536
#define SPLIT_CHECK_ID_BYTES 16777216
struct split_check {
    host_pool *pool;           /* where the table and the record grow               */
    int64_t id_bytes;
    int32_t capacity, count;   /* customers that can be remembered, remembered      */
    int32_t room;              /* customers the arrays hold now (up to capacity)    */
    int32_t failed;            /* the table or the record could not grow            */
    int64_t mask;              /* hash slots - 1                                    */
    uint64_t *hashes;          /* per slot: hash of the ID values, 0 when empty     */
    int32_t *index;            /* per slot: the customer's place in store           */
    uint8_t *store;            /* ID values of the remembered customers             */
    uint8_t *flags;            /* per customer: 1 once counted as split             */
    int32_t split_customers;   /* customers met in more than one run                */
    int32_t partial;           /* a customer could not be remembered                */
    int64_t first_obs;         /* first observation of the first repeated run       */
    uint8_t *first_ids;        /* that customer's ID values                         */
    /* In a part of the data set: the runs the check of the whole data set needs, kept
       in data order for the step's process to replay (split_check_keep_runs). */
    uint8_t *runs;             /* a split_runs_head, then the entries, or null      */
    int64_t runs_size;         /* bytes allocated                                   */
    int64_t runs_used;         /* bytes used                                        */
    int64_t runs_beyond;       /* bytes of entries kept after the table filled      */
    int32_t runs_lost;         /* such an entry did not fit in SPLIT_CHECK_ID_BYTES */
    int32_t plain;             /* every run is kept, the table is not used yet      */
};

/* A part's record for the split check: this head, then `entries` entries of an
   observation number of the part (8 bytes) followed by the run's ID values. Every run
   of the part while they are no more than SPLIT_CHECK_CUSTOMERS (the table's capacity);
   beyond, the runs that matter: the first run of each customer the part's table
   remembers, the run that finds it split, and every run of a customer met after the
   table filled (up to SPLIT_CHECK_ID_BYTES of them). Replayed in part order through split_check_run, they give the table, the
   count and the first customer met again of one pass over the whole data set: the
   customers that pass remembers are the first ones met, so each part's share of them is
   among the first its own table remembers, and every run the pass would count is kept. */
struct split_runs_head {
    int64_t observations;      /* observations the part read                        */
    int64_t id_bytes;
    int64_t entries;
    int32_t lost;              /* runs met after the table filled were left out     */
    int32_t reserved;
};
int32_t split_check_init(split_check *c, host_pool *pool, int64_t id_bytes);
void split_check_free(split_check *c, host_pool *pool);
void split_check_run(split_check *c, const uint8_t *ids, int64_t first_obs);
void split_check_report(const split_check *c, const var_ref *id_vars);
/* In a part: keep the record (0, or -1 when it cannot be had). */
int32_t split_check_keep_runs(split_check *c, host_pool *pool);
/* The record of the part, which read `observations` observations; the caller owns it
   from now on (split_check_free leaves it). Null when none was kept. */
const uint8_t *split_check_take_runs(split_check *c, int64_t observations, int64_t *bytes);
/* Replays a part's record into the check of the whole data set; *observations (the
   observations of the parts before it) grows by the part's. 0, or -1 when the record
   is not one of this check. */
int32_t split_check_replay(split_check *c, const uint8_t *record, int64_t bytes, int64_t *observations);

int32_t read_baskets(host_ds *data_ds, int32_t id_count, var_ref *id_vars, var_ref *target_var,
                     var_ref *sequence_var, item_dict *dict, int32_t max_size, int32_t min_size,
                     scorer_hook *scorer, host_pool *pool, int32_t id_nomiss,
                     int32_t target_nomiss);
/* One pass: an end code (PASS_FIND_START: 1 at an opening observation, 0 at the end,
   or the failing status, unreported). Baskets are counted in *tally; nothing about
   them is logged. */
int32_t read_pass(const pass_args *a, int32_t mode, basket_tally *tally);
/* The warnings of an empty pass and the closing note, from counts of one pass or the
   sums of the parts: 0, or END_NOTHING_SCORED. */
int32_t report_pass(const part_tally *t);
int32_t ids_all_missing(const uint8_t *values, const var_ref *id_vars, int32_t id_count);

/* Adds the ancestors of a basket's first j entries (see the entry order above); returns
   the new entry count, at most capacity. last_time has one slot per item number and is
   used only with times. */
int32_t add_ancestors(item_entry **entries, double *times, double *last_time, int32_t j,
                      int64_t capacity);

#endif
