/*
** Declaring the OUT= data set: the ID variables with the attributes DATA= reports for
** them, then RULEID; and registering the per-basket scorer that suits the rules. Every
** failure ends the run here.
*/
#include "output.h"
#include "score_work.h"
#include "sequence_match.h"
#include "../entry/proc_main.h"
#include "../host/host_binding.h"

/* Ends the run with END_HOST_FAILED when the status is failing. */
static void check_host(int32_t st)
{
    if (st != 0) {
        host_report(st);
        end_run(END_HOST_FAILED);
    }
}

static void *work_alloc(rule_set *rs, int64_t bytes, int32_t flags)
{
    void *p = hs()->pool_alloc(rs->pool, bytes, flags);
    if (p == nullptr) end_run(END_NO_MEMORY);
    return p;
}

static void add_id_variables(proc_options *opt, out_row *row)
{
    const host_services *svc = hs();
    int32_t off = 0;
    for (int32_t i = 0; i < opt->id_count; i++) {
        var_ref *v = &opt->id_vars[i];
        attr_rec a;
        __builtin_memset(&a, 0, sizeof a);
        check_host(svc->var_info(opt->data_ds, v->var_num, &a));
        /* The row always holds a numeric ID as an 8-byte double, whatever its stored
           length in DATA=; the attributes themselves pass through unchanged. */
        int32_t len = v->type == VAR_NUMERIC ? NUMERIC_ROW_BYTES : a.length;
        check_host(svc->out_add_var(row->out_set, &a, 0, row->id_buffer + off, len, 0, 0));
        off += v->length;
    }
}

static void add_ruleid_variable(out_row *row)
{
    const host_services *svc = hs();
    attr_rec a;
    __builtin_memset(&a, 0, sizeof a);
    check_host(svc->var_attr_init(&a));
    a.type = VAR_NUMERIC;
    a.length = RULEID_LENGTH;
    a.out_kind = RULEID_OUT_KIND;
    a.out_prec = RULEID_OUT_PREC;
    a.name = RULEID_NAME;
    a.name_len = RULEID_NAME_LEN;
    a.label = RULEID_LABEL;
    a.label_len = RULEID_LABEL_LEN;
    check_host(svc->out_add_var(row->out_set, &a, 0, &row->rule_id, RULEID_LENGTH, 0, 0));
}

/* With no rule loaded a customer can only get its unmatched row. */
static void score_without_rules(rule_set *rs, basket *b)
{
    emit_row(rs, b->id_values, host_missing());
    flush_rows(rs);
}

int32_t define_output(proc_options *opt, rule_set *rs)
{
    out_row *row = (out_row *)work_alloc(rs, sizeof(out_row), POOL_FLAGS_WORK_ZERO);
    rs->output = row;
    int32_t id_bytes = 0;
    for (int32_t i = 0; i < opt->id_count; i++) id_bytes += opt->id_vars[i].length;
    row->id_bytes = id_bytes;
    row->id_buffer = (uint8_t *)work_alloc(rs, id_bytes > 0 ? id_bytes : 8, POOL_FLAGS_WORK);

    check_host(hs()->out_create(opt->out_ds, opt->id_count + 1, 0, &row->out_set));
    add_id_variables(opt, row);
    add_ruleid_variable(row);
    check_host(hs()->out_finish(row->out_set));

    ds_access *blk = (ds_access *)work_alloc(rs, sizeof(ds_access), POOL_FLAGS_WORK_ZERO);
    blk->ds = opt->out_ds;
    row->access = blk;
    row->ruleid_var = opt->id_count;
    if (host_rec_put_rows() != nullptr)
        row->pending = (double *)work_alloc(rs, OUT_PENDING_ROWS * (int64_t)sizeof(double), POOL_FLAGS_WORK);

    scorer_hook *hook = (scorer_hook *)work_alloc(rs, sizeof(scorer_hook), POOL_FLAGS_WORK_ZERO);
    hook->owner = rs;
    if (rs->rule_count == 0) hook->score = score_without_rules;
    else hook->score = rs->format == FORMAT_SEQUENCE ? score_sequence_basket : score_association_basket;
    rs->scorer = hook;
    return 0;
}
