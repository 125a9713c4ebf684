/*
** The grammar descriptor: the record that describes the statement language to the
** host's table-driven LL(1) parser. build_grammar fills it from a constant template and
** the fifteen generated tables (grammar_tables.cpp, generated from statements.grammar).
**
**   OFFSET SIZE  FIELD            CONTENT
**        0    2  format           1
**        2    2  first_nonterm    code of the first nonterminal (nonterminal i: code + i)
**        4    2  terminal_count   number of terminal codes
**        6    2  predict_count    entries of the prediction table
**        8  120  table[15]        pointers to the fifteen tables, in GD_TABLE_* order
**      128    2  never_cost       cost marking a symbol as never inserted or deleted
**      130    2  extra_count      a further count (nonterminals + 19)
**      132    2  insert_count     entries of the insertion-string table
**      136    8  service_a        parser service handle, filled by run_parser
**      144    8  service_b        parser service handle, filled by run_parser
**      192    4  token_classes    number of token classes
**      248    8  work_handle      parser work handle, filled by run_parser
**      328       (size)
**
** Tables 9, 12 and 13 hold bytes; all other tables hold int16 values.
** Symbols in productions: 1..terminal_count terminals, first_nonterm.. nonterminals,
** -k semantic action k (1-based).
** Prediction: for nonterminal i and lookahead t, e = table[GD_PREDICT][base(i) + t];
** e = p + 1: production p begins with t; e = -(p + 1): empty production p, t follows i;
** valid only when lhs(p) == i, anything else is a syntax error.
*/
#ifndef ZYN_ABI_GRAMMAR_DESCRIPTOR_H
#define ZYN_ABI_GRAMMAR_DESCRIPTOR_H

#include "host_api.h"
#include "grammar_codes.h"   /* the action kinds, ACT_* (GD_ACTION_KIND) */

enum {
    GD_PRODUCTIONS = 0,     /* int16: per production its length, then rhs reversed    */
    GD_PROD_START = 1,      /* int16: start of each production in GD_PRODUCTIONS       */
    GD_PROD_LHS = 2,        /* int16: nonterminal index of each production's lhs       */
    GD_PREDICT = 3,         /* int16: packed prediction table                          */
    GD_PREDICT_BASE = 4,    /* int16: base of each nonterminal in GD_PREDICT           */
    GD_ACTION_KIND = 5,     /* int16: kind of each semantic action                     */
    GD_ACTION_ARGS = 6,     /* int16: index of each action's arguments, -1 none        */
    GD_ARGS = 7,            /* int16: at each index a count and that many values       */
    GD_KEYWORDS = 8,        /* bytes: each terminal's text preceded by its length      */
    GD_KEYWORD_START = 9,   /* int16: start of each text in GD_KEYWORDS                */
    GD_KEYWORD_CODE = 10,   /* int16: terminal code of each text                       */
    GD_DELETE_COST = 11,    /* bytes: deletion cost of each terminal                   */
    GD_INSERT_COST = 12,    /* bytes: insertion cost of terminals, then nonterminals   */
    GD_INSERT_INDEX = 13,   /* int16: per nonterminal, index of its cheapest string    */
    GD_INSERT_STRINGS = 14, /* int16: a count followed by that many terminal codes     */
    GD_TABLE_COUNT = 15
};

#define GD_NEVER_COST 127
#define GD_FORMAT 1
#define GD_TOKEN_CLASSES 19

struct grammar_descriptor {
    int16_t format;
    int16_t first_nonterm;
    int16_t terminal_count;
    int16_t predict_count;
    const void *table[GD_TABLE_COUNT];
    int16_t never_cost;
    int16_t extra_count;
    int16_t insert_count;
    uint8_t pad_134[2];
    void *service_a;
    void *service_b;
    uint8_t pad_152[40];
    int32_t token_classes;
    uint8_t pad_196[52];
    void *work_handle;
    uint8_t pad_256[72];
};
static_assert(sizeof(grammar_descriptor) == 328, "grammar_descriptor is 328 bytes");
static_assert(offsetof(grammar_descriptor, table) == 8, "grammar_descriptor.table");
static_assert(offsetof(grammar_descriptor, never_cost) == 128, "grammar_descriptor.never_cost");
static_assert(offsetof(grammar_descriptor, extra_count) == 130, "grammar_descriptor.extra_count");
static_assert(offsetof(grammar_descriptor, insert_count) == 132, "grammar_descriptor.insert_count");
static_assert(offsetof(grammar_descriptor, service_a) == 136, "grammar_descriptor.service_a");
static_assert(offsetof(grammar_descriptor, service_b) == 144, "grammar_descriptor.service_b");
static_assert(offsetof(grammar_descriptor, token_classes) == 192, "grammar_descriptor.token_classes");
static_assert(offsetof(grammar_descriptor, work_handle) == 248, "grammar_descriptor.work_handle");

/* The generated tables with their counts (grammar_tables.cpp). */
struct grammar_tables {
    int16_t first_nonterm;
    int16_t terminal_count;
    int16_t nonterminal_count;
    int16_t production_count;
    int16_t action_count;
    int16_t predict_count;
    int16_t insert_count;
    int16_t extra_count;
    const void *table[GD_TABLE_COUNT];
};
extern const grammar_tables statement_grammar;

#endif
