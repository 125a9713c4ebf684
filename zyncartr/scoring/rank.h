/*
** Ranked recommendations (TOP= and BY=). The scorers match rules as under NO_RHS and
** offer the right-side items of every rule matched; the items the customer does not
** own become candidates, each item once from its best rule. When the customer's
** matching is done, the best TOP= candidates are written in rank order, one OUT= row
** each. Memory is fixed for the run: one candidate per item number at most.
*/
#ifndef ZYNCARTR_SCORING_RANK_H
#define ZYNCARTR_SCORING_RANK_H

#include "../entry/run_records.h"

struct item_entry;
struct out_row;

/* The measures kept per rule, in RULES order: CONF, LIFT, SUPPORT (RANK_BY_*). */
#define RANK_RULE_VALUES RANK_MEASURES

/* One rule as the ranking reads it: what orders its candidates and its right side, the
   rules of each itemset together in packed rule order, so that offering the rules of
   a key found reads one short stretch of memory. */
struct rank_rule {
    double by;               /* the BY value; missing ranks last                      */
    double rule_id;          /* RULEID                                                 */
    uint32_t load_order;     /* the rule's place in RULES: the last tie-break, and its */
                             /* row of rank_work.rule_values                           */
    int32_t rest_count;      /* entries of rest                                        */
    int32_t rest[];          /* the items of the right side (sequences: of the last    */
                             /* element) that can be recommended, in their order       */
};
static_assert(sizeof(rank_rule) == 24, "rank_rule head is 24 bytes");

static inline int64_t rank_rule_bytes(int32_t rest_count)
{
    return ((int64_t)sizeof(rank_rule) + (int64_t)rest_count * (int64_t)sizeof(int32_t) + 7) & ~(int64_t)7;
}

/* OUT= under TOP=: the ID variables, then these. ORDER: the variables as added. */
#define RANK_OUT_VARS 6          /* TARGET, RANK, RULEID, CONF, LIFT, SUPPORT */

struct rank_candidate {
    double by;               /* the rule's BY value                                    */
    double rule_id;          /* the rule's RULEID                                      */
    uint32_t load_order;     /* the rule's place in RULES                              */
    int32_t item;            /* item number                                            */
    int32_t position;        /* the item's place in the rule's right side              */
    int32_t by_missing;      /* 1: the BY value is missing and ranks last              */
};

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
    const double *rule_values; /* RANK_RULE_VALUES per rule, in RULES order            */
    const uint8_t *rules;    /* the rank_rules of every itemset, in itemset order      */
    const uint64_t *rule_start; /* per itemset number and one more: where its rules    */
                             /* begin in `rules`, in bytes                             */
    /* The TARGET value of a recommendation: the item's text, blank-padded to
       item_length, or under a numeric TARGET the number the text reads as. */
    int32_t item_numeric;    /* 1: TARGET is numeric                                   */
    int32_t item_length;     /* bytes of item_value                                    */
    uint8_t *item_value;     /* the row's TARGET value                                 */
    const item_entry **entries; /* per item number: its entry (character TARGET)       */
    double *numbers;         /* per item number: its value (numeric TARGET)            */
    double rank;             /* the row's RANK                                         */
    double measures[RANK_MEASURES]; /* the row's CONF, LIFT, SUPPORT                   */
};

/* Sets up rs->ranking: the rules' measures in packed order, the items' output values
   and the candidate table. Called by define_output under TOP=, before the layout. */
void setup_ranking(proc_options *opt, rule_set *rs);

/* Offers the rules filed under itemset `number`: every right-side item that is not
   marked in item_marks (owned) is a candidate. Returns the rules offered. */
int32_t rank_offer_rules(rule_set *rs, int32_t number);

/* Asks for the values of the rules of itemset `number` ahead of rank_offer_rules. */
static inline void rank_prefetch(const rule_set *rs, int32_t number)
{
    const rank_work *k = rs->ranking;
    __builtin_prefetch(k->rules + k->rule_start[number]);
}

/* Writes the customer's best candidates, RANK 1, 2, ..., at most TOP=, or under
   INCLUDE ALL_CUST the row without a recommendation; the table is empty afterwards. */
void rank_write(rule_set *rs, const uint8_t *id_values);

#endif
