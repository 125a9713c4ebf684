/*
** The module's routines for scoring in parts (see parts.h). Every part is read by the
** same pass as the whole data set; a later part differs only in how its first
** observation is taken (it opens a basket, as in the middle of the data set), and no
** part writes a summary: the run writes one from the sums.
*/
#include "parts.h"
#include "basket.h"
#include "output.h"
#include "../host/host_binding.h"
#include "../rules/item_dict.h"
#include "../rules/rule_node.h"

/* What both routines need: the run's two records. */
struct parts_owner {
    proc_options *opt;
    rule_set *rs;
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
    return rc;
}

int32_t score_data(proc_options *opt, rule_set *rs)
{
    parts_owner o = {opt, rs};
    host_parts hp = {};
    hp.size = sizeof(host_parts);
    hp.owner = &o;
    hp.find_start = find_start;
    hp.score_part = score_part;
    /* The dictionary's hash index is built at its first lookup: built here, before the
       host starts any worker, it is one index that every part shares. */
    if (rs->dict->hash == nullptr) dict_hash_build(rs->dict);
    int32_t rc = hs()->parts_run != nullptr ? hs()->parts_run(opt->data_ds, &hp) : PARTS_NOT_CUT;
    if (rc == PARTS_NOT_CUT)
        return read_baskets(opt->data_ds, opt->id_count, opt->id_vars, opt->target_var, opt->sequence_var,
                            rs->dict, opt->max_size, opt->min_size, rs->scorer, rs->pool, opt->id_nomiss,
                            opt->target_nomiss);
    if (rc != 0) return rc;
    return report_pass(&hp.total);
}
