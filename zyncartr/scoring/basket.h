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

#include "../run_records.h"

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

/* The check for customers whose observations are not adjacent (split_check.cpp). Every
   run of equal ID values leaves one 8-byte key in a hash set that grows with the
   customers (kept between 3/8 and 3/4 full), so the check is exact for every customer
   in 11 to 22 bytes of each:
   - ID values of at most 8 bytes are their own key (a number, a short text): a key met
     again is the customer met again;
   - longer ID values are keyed by a 64-bit hash of them; a key met again is confirmed by
     the ID texts, in a second reading of DATA= up to the last such run that compares
     the texts of the runs whose keys were met again only (split_confirm_*).
   The check is partial only when memory for the set or for the texts to compare runs out
   (SPLIT_CONFIRM_BYTES), or DATA= cannot be read again; the log then says so. Scoring in
   parts, each part keeps the key and first observation of every run, and the step's
   process replays them in part order, so the log is that of one pass. */
#define SPLIT_KEY_BYTES 8            /* ID values up to this long are their own key       */
#define SPLIT_FIRST_SLOTS 2048       /* the set's first size; it doubles at 3/4 full      */
#define SPLIT_CONFIRM_BYTES 16777216 /* most bytes of ID texts kept to confirm keys       */
struct split_confirm;                /* split_check.cpp                                   */
struct split_check {
    host_pool *pool;           /* where the set, the record and the texts grow      */
    int64_t id_bytes;
    int32_t own_keys;          /* ID values of at most SPLIT_KEY_BYTES: no hashing  */
    int32_t partial;           /* a customer could not be remembered or confirmed   */
    int32_t zero_key;          /* the key 0 (own keys): 0 not met, 1 met, 2 met again */
    int32_t full;              /* the set could not grow: new customers are not kept */
    int64_t count;             /* keys in the set                                   */
    int64_t remembered;        /* customers remembered when the set could not grow  */
    int64_t mask;              /* slots - 1                                         */
    uint64_t *keys;            /* per slot: a key, 0 when empty                     */
    uint8_t *again;            /* per slot, one bit: its key was met again          */
    int64_t split_customers;   /* customers met in more than one run                */
    int64_t first_obs;         /* first observation of the first repeated run       */
    uint8_t *first_ids;        /* that customer's ID values                         */
    /* Long ID values: the keys met again, to be confirmed by their texts. */
    uint64_t *hit_keys;        /* distinct keys met again, in the order met         */
    int64_t hit_count, hit_room;
    int64_t last_hit_obs;      /* first observation of the last run met again       */
    split_confirm *confirm;    /* the second reading's texts, while it runs         */
    /* In a part of the data set: every run's key and first observation, in data order,
       for the step's process to replay (split_check_keep_runs); no set is kept. */
    uint8_t *runs;             /* a split_runs_head, then the entries, or null      */
    int64_t runs_size;         /* bytes allocated                                   */
    int64_t runs_used;         /* bytes used                                        */
    int32_t runs_lost;         /* the record could not grow: later runs left out    */
};

/* A part's record for the split check: this head, then `entries` entries of a run's key
   (8 bytes) and its first observation in the part (8 bytes). Replayed in part order
   through split_check_key, they give the set, the count and the first customer met again
   of one pass over the whole data set. */
struct split_runs_head {
    int64_t observations;      /* observations the part read                        */
    int64_t id_bytes;
    int64_t entries;
    int32_t lost;              /* runs were left out: the check is partial          */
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
/* Room made at once for the runs of records of `bytes` bytes in all, before they are
   replayed (the set then never grows on the way); nothing changes when it cannot be had. */
void split_check_expect(split_check *c, int64_t bytes);
/* The second reading for long ID values: needed when keys were met again. Begin, then
   every run of DATA= from its start through split_confirm_run while it returns 1, then
   end, saying whether the reading got as far as it had to (0: DATA= ended sooner or
   could not be read; the check is then partial). */
int32_t split_confirm_needed(const split_check *c);
void split_confirm_begin(split_check *c);
int32_t split_confirm_run(split_check *c, const uint8_t *ids, int64_t first_obs);
void split_confirm_end(split_check *c, int32_t complete);
/* The second reading itself (basket_reader.cpp): DATA= cut into runs as the pass cuts it. */
void confirm_split_runs(const pass_args *a, split_check *c);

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
