/*
** Appending one OUT= observation: the customer's ID values and a RULEID, moved into the
** output observation by the host and written through the data set's own write entry.
*/
#include "output.h"
#include "../entry/proc_main.h"
#include "../host/host_binding.h"

int32_t write_out_row(out_row *row, const uint8_t *id_values, double rule_id)
{
    __builtin_memcpy(row->id_buffer, id_values, (size_t)row->id_bytes);
    row->rule_id = rule_id;
    int32_t st = hs()->rec_put(row->out_set, 0);
    if (st != 0) return st;

    ds_access *blk = row->access;
    host_ds *ds = blk->ds;
    if (blk->record_buffer != nullptr && ds->record_area != nullptr)
        __builtin_memcpy(ds->record_area, blk->record_buffer, (size_t)ds->record_len);
    st = ds->write(blk);
    ds->status = st;
    if (st != 0 || ds->attention != 0) st = hs()->io_status(blk, st, IO_OP_WRITE);
    if (st == 0) row->rows_written += 1;
    return st;
}

void emit_row(rule_set *rs, const uint8_t *id_values, double rule_id)
{
    int32_t st = write_out_row(rs->output, id_values, rule_id);
    if (st != 0) {
        host_report(st);
        end_run(END_HOST_FAILED);
    }
}
