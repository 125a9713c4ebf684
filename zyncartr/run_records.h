/*
** The shared run records of one invocation: proc_options (the checked statements) and
** rule_set (the loaded rules and everything built from them), with the records several
** subsystems share: var_ref, hier_list, hier_level and item_dict. Both run records are
** allocated zero-filled from the task pool; every field no step sets stays 0 or null.
*/
#ifndef ZYNCARTR_RUN_RECORDS_H
#define ZYNCARTR_RUN_RECORDS_H

#include "../abi/host_api.h"
#include "host/run_end.h"   /* the end codes */

struct work_arena;      /* memory/work_arena.h   */
struct item_entry;      /* rules/item_dict.h     */
struct dict_hash;       /* rules/item_dict.h     */
struct rule_node;       /* rules/rule_node.h     */
struct itemset_table;   /* rules/rule_index.h    */
struct assoc_index;     /* rules/item_index.h    */
struct score_work;      /* scoring/score_work.h  */
struct seq_context;     /* scoring/sequence_match.h */
struct scorer_hook;     /* scoring/output.h      */
struct out_row;         /* scoring/output.h      */
struct rank_work;       /* scoring/rank.h        */

/* Defaults of the options. */
#define DEFAULT_LEAF_CAPACITY 20
#define DEFAULT_FANOUT 501
#define DEFAULT_MIN_SIZE 1
#define DEFAULT_MAX_SIZE 1000
#define DEFAULT_WINDOW 2147483647.0
#define HIER_LEVEL_MAX 20
#define TOP_ALL 2147483647      /* TOP=ALL: every candidate of a customer             */

/* The measure BY= ranks by; also the order of a rule's measures (rules/rule_node.h). */
enum {
    RANK_BY_CONF = 0,
    RANK_BY_LIFT = 1,
    RANK_BY_SUPPORT = 2,
    RANK_MEASURES = 3
};

/* RULES layouts (rule_set.format). */
enum {
    FORMAT_COUNTED = 1,     /* association rules, sides counted         */
    FORMAT_ITEMSETS = 2,    /* itemsets only                            */
    FORMAT_ARROW = 3,       /* association rules split by an arrow item */
    FORMAT_SEQUENCE = 4     /* sequence rules                           */
};

/* One variable named in a statement (task pool). */
struct var_ref {
    int32_t var_num;        /* variable number in its data set, from 1                */
    const char *name;       /* copy of the name, name_len bytes                       */
    const char *label;      /* copy of the label, label_len bytes                     */
    int32_t length;         /* value length; 8 for a numeric ID; text width for LEVEL= */
                            /* and SEQUENCE                                           */
    int32_t text_width;     /* width of the value as text                              */
    int16_t name_len;
    int16_t label_len;
    int16_t type;           /* VAR_NUMERIC or VAR_CHARACTER                            */
    int16_t use_type;       /* 2 used as text, 1 as a number                           */
    int16_t as_text;        /* 1: a numeric value is formatted as text                 */
};

/* One HIERARCHY data set. */
struct hier_level {
    host_ds *level_ds;      /* the data set, or null when it was not available        */
    var_ref *level_child;   /* variable 1 of the data set                             */
    var_ref *level_parent;  /* variable 2 of the data set                             */
};

/* The HIERARCHY data sets, in statement order. */
struct hier_list {
    int32_t level_count;    /* 0 .. HIER_LEVEL_MAX                                    */
    hier_level *level_table;/* HIER_LEVEL_MAX entries                                 */
};

/* The checked statements; written once by check_options, then read-only. */
struct proc_options {
    host_ds *data_ds;       /* CARTREC DATA=: the transactions                        */
    host_ds *out_ds;        /* CARTREC OUT=                                           */
    host_ds *rules_ds;      /* RULES DATA=                                            */
    host_ds *dimension_ds;  /* DIMENSION DATA=, or null                               */
    int32_t id_count;       /* number of CUSTOMER/ID variables                        */
    var_ref *id_vars;       /* id_count entries, in statement order                   */
    var_ref *target_var;    /* TARGET                                                 */
    var_ref *child_var;     /* DIMENSION CHILD=, or null                              */
    var_ref *parent_var;    /* DIMENSION PARENT=, or null                             */
    var_ref *level_var;     /* DIMENSION LEVEL=, or null                              */
    hier_list *hierarchy;   /* HIERARCHY data sets, or null                           */
    int32_t leaf_capacity;  /* itemsets a trie node holds before children take more   */
    int32_t fanout;         /* slots of a trie child array                            */
    int32_t min_size;       /* MINSZ=                                                 */
    int32_t max_size;       /* MAXSZ=                                                 */
    int32_t num_rules;      /* NUMRULES=, 0: no limit                                 */
    int32_t normalize;      /* NORM                                                   */
    int32_t id_nomiss;      /* NOMISS on CUSTOMER/ID                                  */
    int32_t target_nomiss;  /* NOMISS on TARGET                                       */
    double same;            /* SAME= of SEQUENCE, truncated to a whole number         */
    double window;          /* WINDOW= of SEQUENCE, likewise; never clamped           */
    int32_t no_rhs;         /* NO_RHS / NORHS                                         */
    int32_t include_all;    /* INCLUDE ALL_CUST / ALL_ID                              */
    var_ref *sequence_var;  /* SEQUENCE variable, or null                             */
    int32_t top;            /* TOP=: most recommendations per customer; 0 without     */
                            /* TOP=, TOP_ALL for TOP=ALL                              */
    int32_t rank_by;        /* BY=: RANK_BY_*                                         */
};

/* The item dictionary's header (work pool). */
struct item_dict {
    uint32_t normalize;     /* non-zero: texts are normalised before every lookup     */
    uint32_t levels;        /* hierarchy levels loaded; 0 without a hierarchy         */
    int32_t blank_led_keys; /* non-zero: some key begins with a blank (a character    */
                            /* value written right-justified); a numeric TARGET value */
                            /* not found by its own text is looked up as formatted   */
    int32_t ancestor_depth; /* most ancestors one item brings into a basket, measured */
                            /* when the hierarchy is read; 0 without one              */
    int32_t item_count;     /* entries; also the next item number                     */
    work_arena *arena;      /* where entries are allocated                            */
    item_entry *root;       /* root of the tree; null while empty                     */
    dict_hash *hash;        /* index for lookups without insertion: null until the    */
                            /* first one, DICT_HASH_REFUSED when it could not be had  */
};

/* The loaded rules and everything built from them. */
struct rule_set {
    int16_t format;             /* RULES layout, FORMAT_*                             */
    int16_t no_rhs;             /* NO_RHS given                                       */
    int16_t write_unmatched;    /* INCLUDE ALL_CUST given                             */
    uint16_t min_items;         /* smallest total item count over the rules           */
    uint16_t max_items;         /* largest total item count                           */
    uint16_t min_lhs;           /* smallest n_lhs                                     */
    uint16_t max_lhs;           /* largest n_lhs                                      */
    int32_t rule_count;         /* rules loaded                                       */
    int32_t itemset_count;      /* itemset nodes of the rule index                    */
    host_pool *pool;            /* the run's work pool; null until work_setup         */
    uint8_t *item_marks;        /* one byte per item number, 0 between uses           */
    item_dict *dict;            /* the item dictionary                                */
    work_arena *arena;          /* the work arena                                     */
    rule_node *rules;           /* sentinel head of the rule list                     */
    rule_node *rules_tail;      /* last node of the rule list                         */
    score_work *scoring;        /* scoring workspace                                  */
    itemset_table **itemset_tables; /* one hash trie per key size                     */
    seq_context *seq_ctx;       /* sequence scoring context; null for association     */
    scorer_hook *scorer;        /* the per-basket scorer                              */
    out_row *output;            /* the OUT= row record                                */
    uint8_t *packed_rules;      /* the rules as scoring reads them, in itemset order  */
    uint32_t *packed_rule_start;/* per itemset number and one more: where its packed  */
                                /* rules begin in packed_rules, in 8-byte units       */
    assoc_index *by_item;       /* association keys of all sizes by item; null for    */
                                /* sequence rules                                     */
    int32_t top;                /* top of proc_options: 0, or OUT= holds ranked items */
    int32_t rank_by;            /* rank_by of proc_options                            */
    rank_work *ranking;         /* the ranking of a customer's candidates under TOP=; */
                                /* null without TOP=                                  */
};

#endif
