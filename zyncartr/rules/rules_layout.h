/*
** Recognition of the RULES data set's layout from the names of its variables: the item
** variables (ITEMk or ISETk) and the layout's signature variables. Recognition binds the
** layout's numeric variables to value slots; the loading phase then binds the item
** variables and reads the observations. Both phases of load_rules share this record.
*/
#ifndef ZYNCARTR_RULES_RULES_LAYOUT_H
#define ZYNCARTR_RULES_RULES_LAYOUT_H

#include "../run_records.h"

#define ITEM_PREFIX_LEN 4            /* "ITEM" and "ISET"                                */
#define PROBE_NAME_WIDTH 32          /* blank-padded buffer of a probed variable name    */
#define MIN_ITEM_VARS 2              /* fewer consecutive item variables: not recognised */
#define LAYOUT_BOUND_COUNTED 7       /* numeric variables bound in layout 1              */
#define LAYOUT_BOUND_OTHER 5         /* ... in layouts 2, 3 and 4                        */
#define RULE_ITEMS_MAX 32767         /* most item variables: rule counts are 16-bit        */

/* The value slots of the numeric variables, in binding order. */
enum layout_slot {
    BOUND_ID,        /* RULEID, or SETID in layout 2                 */
    BOUND_COUNT1,    /* LHS, SIZE, SET_SIZE or NITEMS                */
    BOUND_COUNT2,    /* RHS (layout 1 only; 0 otherwise)             */
    BOUND_LIFT,      /* layout 1; layouts 3 and 4 under TOP= when present */
    BOUND_CONF,
    BOUND_COUNT,
    BOUND_SUPPORT,
    BOUND_TOTAL
};

/* A variable name with its length (names are not terminated at the host). */
struct var_name {
    const char *text;
    int32_t len;
};
#define VAR_NAME(s) { s, (int32_t)sizeof(s) - 1 }

struct rules_layout {
    var_name prefix;            /* ITEM or ISET: the variables the loader reads          */
    int32_t item_vars;          /* g: consecutively numbered item variables from 1       */
    host_recset *recset;        /* record set of the numeric and item variables          */
    double slots[BOUND_TOTAL];   /* values of the bound numeric variables                 */
    var_name count1_name;       /* names of the count variables, for messages            */
    var_name count2_name;       /* len 0 when the layout has no second count             */
};

/* Builds the name prefix + k in the PROBE_NAME_WIDTH buffer and returns its length. */
int32_t item_var_name(var_name prefix, int32_t k, char *buf);

/* Recognises the layout, sets format and the bounds of rs, and binds the numeric
   variables. Returns 0, or RULES_REJECTED after writing the rejection's messages. */
int32_t recognize_rules(host_ds *ds, int64_t var_count, rule_set *rs, rules_layout *out);

/* The variables the layout tested index-th (0 to 3) needs besides its item variables:
   its signature, then the bound variables the signature does not name (not the
   optional CONF of itemsets). Fills up to `room` names; returns their number, or -1
   past the last layout. */
#define LAYOUT_NEEDS_MAX 12
int32_t layout_needs(int32_t index, int16_t *format, var_name *names, int32_t room);

/* After a rejection: a note naming, for each layout, the variables it needs and those
   the data set lacks, and the way to convert rules of other miners (layout_note.cpp). */
void note_layout_needs(host_ds *ds, int64_t var_count);

#endif
