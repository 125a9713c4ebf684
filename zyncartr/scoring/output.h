/*
** The OUT= data set: the ID variables, then RULEID. define_output declares the layout
** and registers the per-basket scorer; write_out_row appends one observation.
*/
#ifndef ZYNCARTR_SCORING_OUTPUT_H
#define ZYNCARTR_SCORING_OUTPUT_H

#include "../entry/run_records.h"
#include "basket.h"

#define RULEID_NAME "RULEID"
#define RULEID_NAME_LEN 6
#define RULEID_LABEL "Rule ID"
#define RULEID_LABEL_LEN 7
#define RULEID_LENGTH 8           /* numeric, 8 bytes                                  */
#define RULEID_OUT_KIND 8         /* attr_rec.out_kind of RULEID                        */
#define RULEID_OUT_PREC 0         /* attr_rec.out_prec of RULEID                        */
#define NUMERIC_ROW_BYTES 8       /* a numeric ID value in the row: an 8-byte double   */

typedef void (*score_fn)(rule_set *owner, basket *b);

struct out_row {
    host_outset *out_set;    /* the output layout made by out_create                   */
    ds_access *access;       /* access block naming OUT=; ds_write is given this       */
    uint8_t *id_buffer;      /* the row's ID values, id_bytes bytes                    */
    int32_t id_bytes;        /* sum of the ID variables' lengths                       */
    double rule_id;          /* RULEID of the row being written                        */
    int32_t rows_written;    /* observations written so far (the closing note)         */
};

struct scorer_hook {
    rule_set *owner;         /* passed back as the first argument of score             */
    score_fn score;          /* the per-basket scorer                                  */
};

int32_t define_output(proc_options *opt, rule_set *rs);
int32_t write_out_row(out_row *row, const uint8_t *id_values, double rule_id);

/* Writes one row and ends the run with END_HOST_FAILED when the host refuses it. */
void emit_row(rule_set *rs, const uint8_t *id_values, double rule_id);

#endif
