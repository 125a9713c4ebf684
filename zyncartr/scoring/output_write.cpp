/*
** Appending one OUT= observation: the customer's ID values and a RULEID, moved into the
** output observation by the host and written through the data set's own write entry.
*/
#include "output.h"
#include "../host/host_binding.h"
#include "../host/run_end.h"

// The ID variables and RULEID were declared to the host with the addresses of id_buffer and
// rule_id, so both must be filled before rec_put builds the observation.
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
    // A write that returned 0 still goes to io_status when attention is set, and that answer
    // decides whether the row counts.
    if (st != 0 || ds->attention != 0) st = hs()->io_status(blk, st, IO_OP_WRITE);
    if (st == 0) row->rows_written += 1;
    return st;
}

int32_t write_out_rows(out_row *row, const uint8_t *id_values, const double *ids, int32_t count)
{
    auto put_rows = host_rec_put_rows();
    if (put_rows == nullptr) {
        for (int32_t i = 0; i < count; i++) {
            int32_t st = write_out_row(row, id_values, ids[i]);
            if (st != 0) return st;
        }
        return 0;
    }
    __builtin_memcpy(row->id_buffer, id_values, (size_t)row->id_bytes);
    int32_t written = 0;
    int32_t st = put_rows(row->out_set, row->access, row->ruleid_var, ids, count, &written);
    // Added before the status is returned, so rows reported as written count even if the batch
    // fails.
    row->rows_written += written;
    return st;
}

void flush_rows(rule_set *rs)
{
    out_row *row = rs->output;
    if (row->pending_count == 0) return;
    int32_t count = row->pending_count;
    row->pending_count = 0;
    // A sink gets only the RULEIDs, and its rows do not enter rows_written.
    if (row->sink != nullptr) {
        row->sink(row->sink_arg, row->pending, count);
        return;
    }
    if (int32_t st = write_out_rows(row, row->pending_ids, row->pending, count)) end_run_reporting(st);
}

void emit_row(rule_set *rs, const uint8_t *id_values, double rule_id)
{
    out_row *row = rs->output;
    if (row->pending == nullptr) {
        if (int32_t st = write_out_row(row, id_values, rule_id)) end_run_reporting(st);
        return;
    }
    // Only the pointer is kept, and a flush writes every pending row under the latest one: callers
    // must flush before changing customer or reusing the ID buffer.
    row->pending_ids = id_values;
    row->pending[row->pending_count++] = rule_id;
    // Flushing at the limit leaves index 0 free for the next row.
    if (row->pending_count == OUT_PENDING_ROWS) flush_rows(rs);
}
