/*
** The module's routines for scoring in parts (see parts.h). Every part is read by the
** same pass as the whole data set; a later part differs only in how its first
** observation is taken (it opens a basket, as in the middle of the data set), and no
** part writes a summary: the run writes one from the sums, and the warning about
** customers whose observations are not adjacent from the parts' records replayed in
** input order.
*/
#include "parts.h"
#include "basket.h"
#include "output.h"
#include "../host/host_binding.h"
#include "../rules/item_dict.h"
#include "../rules/rule_node.h"

/* What the routines need: the run's two records, and in the step's process the check
   for customers whose observations are not adjacent, fed with the parts' records. */
struct parts_owner {
    proc_options *opt;
    rule_set *rs;
    split_check split;
    int64_t observations;     /* observations of the parts merged so far */
};

static pass_args pass_of(const parts_owner *o, host_ds *data)
{
    const proc_options *opt = o->opt;
    pass_args a = {data, opt->id_count, opt->id_vars, opt->target_var, opt->sequence_var, o->rs->dict,
                   opt->max_size, opt->min_size, o->rs->scorer, o->rs->pool, opt->id_nomiss, opt->target_nomiss};
    return a;
}

static int32_t find_start(void *owner, host_ds *data)
{
    pass_args a = pass_of((const parts_owner *)owner, data);
    basket_tally t = {};
    return read_pass(&a, PASS_FIND_START, &t);
}

static int32_t score_part(void *owner, host_ds *data, int32_t part, part_tally *out)
{
    const parts_owner *o = (const parts_owner *)owner;
    pass_args a = pass_of(o, data);
    int64_t before = o->rs->output->rows_written;
    basket_tally t = {};
    int32_t rc = read_pass(&a, part == 0 ? PASS_FIRST_PART : PASS_LATER_PART, &t);
    out->customers = t.customers;
    out->scored = t.scored;
    out->dropped = t.dropped;
    out->rows = o->rs->output->rows_written - before;
    out->observed = t.observed;
    out->account = t.runs;
    out->account_bytes = t.runs_bytes;
    return rc;
}

static void merge_expect(void *owner, int64_t bytes)
{
    split_check_expect(&((parts_owner *)owner)->split, bytes);
}

static int32_t merge_part(void *owner, int32_t part, const void *account, int64_t bytes)
{
    parts_owner *o = (parts_owner *)owner;
    if (split_check_replay(&o->split, (const uint8_t *)account, bytes, &o->observations) != 0) {
        hs()->log_msg(LOG_ERROR "Part %d of the data came back without a readable record of its customers.",
                      (int)part + 1);
        return END_HOST_FAILED;
    }
    return 0;
}

int32_t score_data(proc_options *opt, rule_set *rs)
{
    int32_t rc = PARTS_NOT_CUT;
    if (hs()->parts_run != nullptr) {
        parts_owner o = {};
        o.opt = opt;
        o.rs = rs;
        int64_t id_bytes = 0;
        for (int32_t i = 0; i < opt->id_count; i++) id_bytes += opt->id_vars[i].length;
        if (split_check_init(&o.split, rs->pool, id_bytes) != 0) {
            split_check_free(&o.split, rs->pool);
            return END_NO_MEMORY;
        }
        host_parts hp = {};
        hp.size = sizeof(host_parts);
        hp.owner = &o;
        hp.find_start = find_start;
        hp.score_part = score_part;
        hp.merge_part = merge_part;
        hp.merge_expect = merge_expect;
        /* The dictionary's hash index is built at its first lookup: built here, before
           the host starts any worker, it is one index that every part shares. */
        if (rs->dict->hash == nullptr) dict_hash_build(rs->dict);
        rc = hs()->parts_run(opt->data_ds, &hp);
        if (rc == 0) {
            if (split_confirm_needed(&o.split)) {
                pass_args a = pass_of(&o, opt->data_ds);
                confirm_split_runs(&a, &o.split);
            }
            split_check_report(&o.split, opt->id_vars);
        }
        split_check_free(&o.split, rs->pool);
        if (rc == 0) return report_pass(&hp.total);
    }
    if (rc == PARTS_NOT_CUT)
        return read_baskets(opt->data_ds, opt->id_count, opt->id_vars, opt->target_var, opt->sequence_var,
                            rs->dict, opt->max_size, opt->min_size, rs->scorer, rs->pool, opt->id_nomiss,
                            opt->target_nomiss);
    return rc;
}
