/*
** The OUT= data set: the ID variables, then RULEID. define_output declares the layout
** and registers the per-basket scorer; write_out_row appends one observation.
*/
#ifndef ZYNCARTR_SCORING_OUTPUT_H
#define ZYNCARTR_SCORING_OUTPUT_H

#include "../entry/run_records.h"
#include "basket.h"

typedef void (*score_fn)(rule_set *owner, basket *b);

struct out_row {
    host_outset *out_set;    /* the output layout made by out_create                   */
    ds_access *access;       /* access block naming OUT=; ds_write is given this       */
    uint8_t *id_buffer;      /* the row's ID values, id_bytes bytes                    */
    int32_t id_bytes;        /* sum of the ID variables' lengths                       */
    double rule_id;          /* RULEID of the row being written                        */
};

struct scorer_hook {
    rule_set *owner;         /* passed back as the first argument of score             */
    score_fn score;          /* the per-basket scorer                                  */
};

int32_t define_output(proc_options *opt, rule_set *rs);
int32_t write_out_row(out_row *row, const uint8_t *id_values, double rule_id);

#endif
