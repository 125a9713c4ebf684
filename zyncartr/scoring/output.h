/*
** The OUT= data set: the ID variables, then RULEID. define_output declares the layout
** and registers the per-basket scorer; write_out_row appends one observation.
*/
#ifndef ZYNCARTR_SCORING_OUTPUT_H
#define ZYNCARTR_SCORING_OUTPUT_H

#include "../run_records.h"
#include "basket.h"
#include "../../abi/loaded_api.h"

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
    int64_t rows_written;    /* observations written so far (the closing note)         */
    /* Rows of the current customer not yet handed over: the host takes them in one call
       (rec_put_rows) when it offers that, with the ID values laid out once. */
    double *pending;         /* RULEIDs waiting, in order; null: every row at once     */
    int32_t pending_count;
    int32_t ruleid_var;      /* RULEID's place in the layout, from 0                   */
    const uint8_t *pending_ids; /* the customer's ID values of the waiting rows        */
    double missing;          /* the RULEID of a customer's row without a rule          */
    /* A loaded rule set's workspace: the rows go to this routine instead of OUT=. */
    loaded_sink_fn sink;
    void *sink_arg;
};

#define OUT_PENDING_ROWS 512      /* rows handed over together at most                 */

struct scorer_hook {
    rule_set *owner;         /* passed back as the first argument of score             */
    score_fn score;          /* the per-basket scorer                                  */
};

void define_output(proc_options *opt, rule_set *rs);
int32_t write_out_row(out_row *row, const uint8_t *id_values, double rule_id);

/* Writes rows ids[0 .. count-1] of one customer, in order; returns the first failing
   status. Through rec_put_rows when the host offers it, else row by row. */
int32_t write_out_rows(out_row *row, const uint8_t *id_values, const double *ids, int32_t count);

/* Writes one row of the customer being scored, or keeps it for flush_rows; ends the run
   with END_HOST_FAILED when the host refuses a row. */
void emit_row(rule_set *rs, const uint8_t *id_values, double rule_id);

/* Hands over the rows emit_row kept; every scorer calls it before it returns. */
void flush_rows(rule_set *rs);

#endif
