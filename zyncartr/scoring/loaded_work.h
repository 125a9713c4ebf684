/*
** Scoring baskets against a loaded rule set (abi/loaded_api.h). The set is the run's
** rule_set and options as prepare left them, read-only from then on. Every mark the
** scorers set lives in a thread's workspace instead: a copy of the rule_set whose
** workspace, item marks, sequence context and row record point into it, with the
** basket buffers and the dictionary marks of the transaction reader beside them.
** A set prepared under TOP= also ranks: by each measure an order of the rules and
** offers, read-only, and in each workspace a rank_work whose candidates are its own.
*/
#ifndef ZYNCARTR_SCORING_LOADED_WORK_H
#define ZYNCARTR_SCORING_LOADED_WORK_H

#include "../../abi/loaded_api.h"
#include "../rules/item_dict.h"
#include "output.h"
#include "rank.h"
#include "score_work.h"
#include "sequence_match.h"

#define LOADED_TEXT_MAX 32767    /* bytes of an item read: attr_rec.text_width is int16 */
#define LOADED_KEY_BYTES 32784   /* a counted text of that length, and slack            */

struct loaded_set {
    proc_options *opt;           /* the checked statements                              */
    rule_set *rs;                /* the rules, their index and dictionary               */
    item_entry **by_number;      /* per item number: its dictionary entry              */
    void (*upcase)(char *text, int32_t len);   /* the host's text_upcase, for NORM      */
    double missing;              /* the host's missing value                            */
    int64_t entry_capacity;      /* most entries of one basket, ancestors included      */
    const rank_work *rankings[RANK_MEASURES]; /* per RANK_BY_*: the ranking; null       */
                                 /* unless prepared under TOP=                          */
};

struct loaded_work {
    const loaded_set *set;
    rule_set rs;                 /* the set's rule_set, with this workspace's parts     */
    score_work work;
    seq_context seq;
    out_row row;
    uint8_t *held;               /* per item number: 1 while in the basket being built  */
    item_entry **entries;        /* the basket's entries                                */
    int32_t *numbers;            /* their item numbers, handed to the scorer            */
    double *times;               /* their times (timed sets)                            */
    double *last_time;           /* per item number: last time an ancestor was added    */
    int32_t basket_count;        /* entries of the last basket scored                   */
    counted_text *key;           /* a transaction text being looked up                  */
    rank_work rank;              /* the ranking of the basket being ranked: the set's   */
                                 /* of its measure, with this workspace's candidates    */
};

int64_t loaded_work_bytes(const loaded_set *set);
loaded_work *loaded_work_init(const loaded_set *set, void *mem, int64_t bytes);
int32_t loaded_score_basket(loaded_work *w, const loaded_basket *in, loaded_sink_fn sink, void *sink_arg,
                            int32_t *detail);
int32_t loaded_rank_basket(loaded_work *w, const loaded_basket *in, int32_t by, int32_t top, loaded_rank_fn sink,
                           void *sink_arg, int32_t *detail);
int32_t loaded_item_number(loaded_work *w, const char *text, int32_t len);
int32_t loaded_basket_items(const loaded_work *w, const int32_t **items);

#endif
