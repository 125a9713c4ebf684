/*
** Rule loading: recognising the RULES layout, reading every observation into a rule
** node and turning every item text into an item number. Rule nodes are bump-allocated
** from the work arena and chained in load order behind a sentinel.
*/
#ifndef ZYNCARTR_RULES_RULE_NODE_H
#define ZYNCARTR_RULES_RULE_NODE_H

#include "../run_records.h"
#include "item_dict.h"

#define RULES_REJECTED (-101)       /* load_rules: the data set was rejected          */
#define SEQ_SLOTS_PER_VAR 100       /* item number slots per ISET variable            */
#define ITEM_SEPARATOR " & "        /* separates the items of a sequence itemset      */
#define ITEM_SEPARATOR_LEN 3
#define SEQ_SLOTS_MAX 65535         /* n_lhs is 16-bit: most slots of one sequence rule */

struct itemset_node;

struct rule_node {
    uint16_t n_lhs;             /* left-side items; layout 4: slots of items          */
    int16_t n_rhs;              /* right-side items; layout 4: itemsets (NITEMS)      */
    double rule_id;             /* RULEID (SETID in layout 2), written to OUT=        */
    itemset_node *itemset;      /* index node of the rule's key                       */
    rule_node *next;            /* next rule in load order                            */
    int32_t items[];            /* item numbers; layout 4: each itemset closed by -1  */
};

/* Under TOP= a node also keeps the rule's measures, RANK_MEASURES doubles in RANK_BY_*
   order (CONF, LIFT, SUPPORT; missing where the RULES data set has no such variable),
   behind its items. The items a node holds: layout 4 n_lhs slots, else both sides. */
static inline int32_t rule_item_slots(const rule_set *rs, const rule_node *r)
{
    if (rs->format == FORMAT_SEQUENCE) return r->n_lhs;
    return (int32_t)r->n_lhs + (r->n_rhs > 0 ? (int32_t)r->n_rhs : 0);
}

static inline double *rule_measures(const rule_set *rs, rule_node *r)
{
    int64_t at = ((int64_t)sizeof(rule_node) + (int64_t)rule_item_slots(rs, r) * (int64_t)sizeof(int32_t) + 7) &
                 ~(int64_t)7;
    return (double *)((uint8_t *)r + at);
}

int32_t load_rules(host_ds *rules_ds, int32_t max_rules, int32_t target_width, rule_set *rs);
int32_t split_next_item(const counted_text *itemset, counted_text *piece, int32_t target_width,
                        const char **cursor);
void sort_ascending(int32_t *values, int32_t n);
/* Warns when rules share a RULEID (rule_ids.cpp). */
void report_duplicate_rule_ids(rule_set *rs);

#endif
