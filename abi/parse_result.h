/*
** The parse result of one step and the parse context shared with the host's parser.
** The parser builds a statement_record with numbered option slots and flags, and one
** hierarchy_node per HIERARCHY data set; the option checker reads them. The layouts
** are part of the interface with the host, so they are fixed and guarded below.
*/
#ifndef ZYN_ABI_PARSE_RESULT_H
#define ZYN_ABI_PARSE_RESULT_H

#include "host_api.h"

/* The slot and flag numbers the grammar's actions fill (SLOT_*, FLAG_*), generated from
   statements.grammar with the rest of its codes. */
#include "grammar_codes.h"

#define SLOT_LAST 24   /* slots 1..24 of the record */

/* One option slot (24 bytes). */
struct option_slot {
    uint8_t given;            /* non-zero once the slot has received a value          */
    uint8_t pad[7];
    union {
        double number;        /* numbers and integers                                  */
        host_ds *ds;          /* data sets                                             */
        int32_t count;        /* variables and variable lists: how many numbers        */
    } value;
    void *aux;                /* int32 variable numbers, a text, or the name_parts     */
};
static_assert(sizeof(option_slot) == 24, "option_slot is 24 bytes");
static_assert(offsetof(option_slot, value) == 8, "option_slot.value");
static_assert(offsetof(option_slot, aux) == 16, "option_slot.aux");

/* Slots 1 to 24; entry 0 is unused so that slot n is slot[n]. */
struct option_slots {
    option_slot slot[SLOT_LAST + 1];
};

struct hierarchy_node;

/* The statement record of a step. */
struct statement_record {
    hierarchy_node *hierarchy;  /* first HIERARCHY data set node, or null            */
    option_slots *slots;        /* the step's option slots                            */
    uint8_t flags[8];           /* option flags, most significant bit first           */
};
static_assert(offsetof(statement_record, slots) == 8, "statement_record.slots");

/* One HIERARCHY data set: only slot 1 of its slots is filled. */
struct hierarchy_node {
    hierarchy_node *next;       /* next node, or null                                 */
    option_slots *slots;        /* same place as in statement_record                  */
};
static_assert(offsetof(hierarchy_node, slots) == 8, "hierarchy_node.slots");

static inline int statement_flag(const statement_record *sr, int n)
{
    return (sr->flags[n / 8] >> (7 - (n % 8))) & 1;
}

static inline void statement_set_flag(statement_record *sr, int n)
{
    sr->flags[n / 8] = (uint8_t)(sr->flags[n / 8] | (1u << (7 - (n % 8))));
}

/*
** parse_context (320 bytes, zero-filled), shared with the host's parser.
**
**   OFFSET SIZE  FIELD          WRITTEN BY                MEANING
**        0    8  record         parser                    statement_record, or null
**       16    8  current        parser                    record or node being filled
**       24    2  failed         parser, name callback     non-zero: parsing failed
**       80    2  current_slot   parser                    number of the slot being filled
**      144    8  name_callback  check_options             name_part_callback
**      240    8  host_240       parse_value_240              kept for the host
**      248    8  host_248       parse_value_248              kept for the host
**      256    8  host_256       parse_task_value              kept for the host
**      264    8  host_264       parse_value_264              kept for the host
**      312    1  syn            open_parse_context        1: syntax trace asked for
**      313    1  sem            open_parse_context        1: semantic trace asked for
*/
struct parse_context {
    statement_record *record;
    uint8_t host_8[8];
    statement_record *current;   /* a statement_record or a hierarchy_node: only its
                                    slots pointer (offset 8) is used through this      */
    int16_t failed;
    uint8_t host_26[54];
    int16_t current_slot;
    uint8_t host_82[62];
    name_callback_fn name_callback;
    uint8_t host_152[88];
    void *host_240;
    void *host_248;
    void *host_256;
    void *host_264;
    uint8_t host_272[40];
    uint8_t syn;
    uint8_t sem;
    uint8_t host_314[6];
};
static_assert(sizeof(parse_context) == 320, "parse_context is 320 bytes");
static_assert(offsetof(parse_context, current) == 16, "parse_context.current");
static_assert(offsetof(parse_context, failed) == 24, "parse_context.failed");
static_assert(offsetof(parse_context, current_slot) == 80, "parse_context.current_slot");
static_assert(offsetof(parse_context, name_callback) == 144, "parse_context.name_callback");
static_assert(offsetof(parse_context, host_240) == 240, "parse_context.host_240");
static_assert(offsetof(parse_context, host_264) == 264, "parse_context.host_264");
static_assert(offsetof(parse_context, syn) == 312, "parse_context.syn");
static_assert(offsetof(parse_context, sem) == 313, "parse_context.sem");

/* name_parts (204 bytes): six parts of a 16-bit length and 32 blank-padded bytes. */
#define NAME_PART_TEXT 32
#define NAME_PART_COUNT 6
#define NAME_LEVEL_MAX 8   /* longest level of a name */

/* Which part holds what: the levels of a name as written (a name of one level is the
   member alone), then the items of the two further-item requests. */
enum {
    NAME_PART_LIBRARY = 0,
    NAME_PART_MEMBER = 1,
    NAME_PART_THIRD_LEVEL = 2,
    NAME_PART_FOURTH_LEVEL = 3,
    NAME_PART_ITEM_A = 4,
    NAME_PART_ITEM_B = 5
};
#define NAME_LEVEL_PARTS 4   /* parts that hold levels of the name */

struct name_part {
    uint16_t len;
    char text[NAME_PART_TEXT];
};
struct name_parts {
    name_part part[NAME_PART_COUNT];
};
static_assert(sizeof(name_part) == 34, "name_part is 34 bytes");
static_assert(sizeof(name_parts) == 204, "name_parts is 204 bytes");

/* Message numbers of the host's parser message set. */
#define NAME_MSG_SET 175
#define NAME_MSG_TOO_MANY_LEVELS 1
#define NAME_MSG_TOO_LONG 2
#define COMPONENT_MSG_SET 129
#define COMPONENT_MSG_FAILED 54

#endif
