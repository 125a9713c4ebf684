/*
** Ranked recommendations (TOP= and BY=). The scorers match rules as under NO_RHS and
** offer the right-side items of every rule matched; the items the customer does not
** own become candidates, each item once from its best rule. When the customer's
** matching is done, the best TOP= candidates are written in rank order, one OUT= row
** each. Memory is fixed for the run: one candidate per item number at most.
**
** A loaded rule set ranks in the same records: its set holds one ranking per measure
** (the parts read only), each workspace a rank_work of its own whose candidate table,
** place and heap are the workspace's, and whose rows go to the host's sink (sink set)
** instead of OUT=.
*/
#ifndef ZYNCARTR_SCORING_RANK_H
#define ZYNCARTR_SCORING_RANK_H

#include "../run_records.h"
#include "../../abi/loaded_api.h"

struct item_entry;
struct out_row;

/* What the rows carry of a rule, per rule in RULES order: CONF, LIFT, SUPPORT
   (RANK_BY_*), then RULEID. */
#define RANK_RULE_VALUES 4
#define RANK_RULE_ID 3

/*
** The order of the rules, settled once for the run: the higher BY value first, a
** missing one last; then the lower RULEID; then the rule that comes first in RULES.
** Every rule gets its place in that order, its standing; of two candidates the one of
** the rule with the lower standing ranks first, and of two items of one rule the one
** that comes first in its right side. So comparing candidates is comparing two
** numbers.
*/

/* What the rules of an itemset offer, as the ranking reads it: one entry per item of
   a right side (sequences: of the last element) that can be recommended, the rules in
   packed rule order and each rule's items in their order, so that offering the rules
   of a key found reads one short stretch of memory. */
struct rank_offer {
    int32_t item;            /* item number                                            */
    uint32_t standing;       /* the offering rule's place in the order of the rules    */
    int32_t position;        /* the item's place in the rule's right side              */
};
static_assert(sizeof(rank_offer) == 12, "rank_offer is 12 bytes");

/* OUT= under TOP=: the ID variables, then these. ORDER: the variables as added. */
#define RANK_OUT_VARS 6          /* TARGET, RANK, RULEID, CONF, LIFT, SUPPORT */

/* A candidate: an item with the best rule that offered it so far. Its key orders the
   candidates: the rule's standing in the high half, the item's place in the rule's
   right side in the low half. */
struct rank_candidate {
    uint64_t key;            /* standing << 32 | position                              */
    int32_t item;            /* item number                                            */
    int32_t reserved;
};

static inline uint64_t rank_key(uint32_t standing, int32_t position)
{
    return ((uint64_t)standing << 32) | (uint32_t)position;
}

struct rank_work {
    int32_t top;             /* most rows per customer                                 */
    int32_t by;              /* RANK_BY_*                                              */
    int32_t count;           /* candidates of the customer being scored                */
    int32_t item_count;      /* item numbers of the dictionary                         */
    int32_t *place;          /* per item number: 1 + its candidate, 0: none            */
    uint8_t *unnamed;        /* per item number: 1 when its text names no item (blank, */
                             /* or the missing number's "." under a numeric TARGET):   */
                             /* never recommended                                      */
    rank_candidate *candidates; /* item_count                                          */
    int32_t *order;          /* item_count: the heap of candidate indexes              */
    const double *rule_values; /* RANK_RULE_VALUES per rule, in the order of standing  */
    const rank_offer *offers; /* the offers of every itemset, in itemset order         */
    const uint64_t *offer_start; /* per itemset number and one more: its first offer   */
    /* The TARGET value of a recommendation: the item's text, blank-padded to
       item_length, or under a numeric TARGET the number the text reads as. */
    int32_t item_numeric;    /* 1: TARGET is numeric                                   */
    int32_t item_length;     /* bytes of item_value                                    */
    uint8_t *item_value;     /* the row's TARGET value                                 */
    const item_entry **entries; /* per item number: its entry (character TARGET)       */
    double *numbers;         /* per item number: its value (numeric TARGET)            */
    double rank;             /* the row's RANK                                         */
    double measures[RANK_MEASURES]; /* the row's CONF, LIFT, SUPPORT                   */
    double missing;          /* the host's missing value, as setup found it            */
    int32_t widest;          /* bytes of the longest rule item recommended             */
    int32_t reserved;
    /* A loaded set's workspace: the rows go to this routine instead of OUT=, and a
       customer without a recommendation gets none. */
    loaded_rank_fn sink;
    void *sink_arg;
};

/* Sets up rs->ranking: the order of the rules, the rules as the ranking reads them,
   the items' output values and the candidate table. Called by define_output under TOP=,
   before the layout, and by a loaded set's prepare. */
void setup_ranking(proc_options *opt, rule_set *rs);

/* A copy of rs->ranking that ranks by another measure (RANK_BY_*): its own order of
   the rules and offers, the rest shared with rs->ranking. For a loaded set, which
   ranks by any of the three. */
rank_work *ranking_by(rule_set *rs, int32_t by);

/* Offers the rules filed under itemset `number`: every right-side item that is not
   marked in item_marks (owned) is a candidate. Returns the items offered. */
int32_t rank_offer_rules(rule_set *rs, int32_t number);

/* Asks for the rules of itemset `number` ahead of rank_offer_rules. */
static inline void rank_prefetch(const rule_set *rs, int32_t number)
{
    const rank_work *k = rs->ranking;
    __builtin_prefetch(k->offers + k->offer_start[number]);
}

/* Writes the customer's best candidates, RANK 1, 2, ..., at most TOP=, or under
   INCLUDE ALL_CUST the row without a recommendation; the table is empty afterwards. */
void rank_write(rule_set *rs, const uint8_t *id_values);

#endif
