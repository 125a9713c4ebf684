/*
** Declaring the OUT= data set: the ID variables with the attributes DATA= reports for
** them, then RULEID (under TOP=: the recommended item, RANK, RULEID and the rule's
** measures); and registering the per-basket scorer that suits the rules. Every
** failure ends the run here.
*/
#include "output.h"
#include "score_work.h"
#include "sequence_match.h"
#include "rank.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"

static void add_id_variables(proc_options *opt, out_row *row)
{
    const host_services *svc = hs();
    int32_t off = 0;
    for (int32_t i = 0; i < opt->id_count; i++) {
        var_ref *v = &opt->id_vars[i];
        attr_rec a;
        __builtin_memset(&a, 0, sizeof a);
        if (int32_t st = svc->var_info(opt->data_ds, v->var_num, &a)) end_run_reporting(st);
        /* The row always holds a numeric ID as an 8-byte double, whatever its stored
           length in DATA=; the attributes themselves pass through unchanged. */
        int32_t len = v->type == VAR_NUMERIC ? NUMERIC_ROW_BYTES : a.length;
        if (int32_t st = svc->out_add_var(row->out_set, &a, 0, row->id_buffer + off, len, 0, 0)) end_run_reporting(st);
        off += v->length;
    }
}

/* A numeric variable of OUT= read from `value`; whole numbers (RULEID, RANK) take the
   attributes RULEID has always had, measures the host's defaults. */
static void add_number_variable(out_row *row, const char *name, int32_t name_len, const char *label,
                                int32_t label_len, double *value, int whole)
{
    const host_services *svc = hs();
    attr_rec a;
    __builtin_memset(&a, 0, sizeof a);
    if (int32_t st = svc->var_attr_init(&a)) end_run_reporting(st);
    a.type = VAR_NUMERIC;
    a.length = RULEID_LENGTH;
    if (whole) {
        a.out_kind = RULEID_OUT_KIND;
        a.out_prec = RULEID_OUT_PREC;
    }
    a.name = name;
    a.name_len = (int16_t)name_len;
    a.label = label;
    a.label_len = (int16_t)label_len;
    if (int32_t st = svc->out_add_var(row->out_set, &a, 0, value, RULEID_LENGTH, 0, 0)) end_run_reporting(st);
}

static void add_ruleid_variable(out_row *row)
{
    add_number_variable(row, RULEID_NAME, RULEID_NAME_LEN, RULEID_LABEL, RULEID_LABEL_LEN, &row->rule_id, 1);
}

#define TEXT_AND_LEN(s) s, (int32_t)sizeof(s) - 1

/* The names TOP= gives its own variables of OUT=. ORDER: RANK_OUT_VARS after TARGET. */
struct own_name {
    const char *text;
    int32_t len;
};
#define OWN_NAME(s) { s, (int32_t)sizeof(s) - 1 }
static const own_name RANK_OWN_NAMES[] = {OWN_NAME("RANK"), OWN_NAME("RULEID"), OWN_NAME("CONF"), OWN_NAME("LIFT"),
                                          OWN_NAME("SUPPORT")};

/* Whether a name is `upper` (upper case) in any case. */
static int same_name_any_case(const char *name, int32_t len, own_name upper)
{
    if (len != upper.len) return 0;
    for (int32_t i = 0; i < len; i++) {
        char x = name[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 'a' + 'A');
        if (x != upper.text[i]) return 0;
    }
    return 1;
}

/* An ID or TARGET variable named as one of TOP='s own variables could not be written
   beside it: the run ends before OUT= is begun, naming it. */
static void refuse_name_clash(const proc_options *opt)
{
    for (int32_t v = 0; v <= opt->id_count; v++) {
        const var_ref *r = v < opt->id_count ? &opt->id_vars[v] : opt->target_var;
        for (const own_name &own : RANK_OWN_NAMES) {
            if (!same_name_any_case(r->name, r->name_len, own)) continue;
            hs()->log_msg(LOG_ERROR "OUT= of TOP= has a variable %*s of its own; the %*s variable %*s cannot be "
                          "written beside it.",
                          (int)own.len, own.text, v < opt->id_count ? 2 : 6, v < opt->id_count ? "ID" : "TARGET",
                          (int)r->name_len, r->name);
            end_run(END_DATA_MISFIT);
        }
    }
}

/* Under TOP=, after the ID variables: TARGET (the recommended item, with the attributes
   DATA= reports for it, widened when rule items are longer), RANK, RULEID, CONF, LIFT
   and SUPPORT. ORDER: RANK_OUT_VARS. */
static void add_ranking_variables(proc_options *opt, rule_set *rs, out_row *row)
{
    rank_work *k = rs->ranking;
    refuse_name_clash(opt);
    attr_rec a;
    __builtin_memset(&a, 0, sizeof a);
    if (int32_t st = hs()->var_info(opt->data_ds, opt->target_var->var_num, &a)) end_run_reporting(st);
    if (!k->item_numeric && k->item_length > a.length) a.length = k->item_length;
    if (int32_t st = hs()->out_add_var(row->out_set, &a, 0, k->item_value, k->item_length, 0, 0)) end_run_reporting(st);
    add_number_variable(row, TEXT_AND_LEN("RANK"), TEXT_AND_LEN("Rank"), &k->rank, 1);
    add_ruleid_variable(row);
    add_number_variable(row, TEXT_AND_LEN("CONF"), TEXT_AND_LEN("Confidence"), &k->measures[RANK_BY_CONF], 0);
    add_number_variable(row, TEXT_AND_LEN("LIFT"), TEXT_AND_LEN("Lift"), &k->measures[RANK_BY_LIFT], 0);
    add_number_variable(row, TEXT_AND_LEN("SUPPORT"), TEXT_AND_LEN("Support"), &k->measures[RANK_BY_SUPPORT], 0);
}

/* With no rule loaded a customer can only get its unmatched row. */
static void score_without_rules(rule_set *rs, basket *b)
{
    if (rs->ranking != nullptr) {
        rank_write(rs, b->id_values);
        return;
    }
    emit_row(rs, b->id_values, rs->output->missing);
    flush_rows(rs);
}

void define_output(proc_options *opt, rule_set *rs)
{
    out_row *row = (out_row *)RUN_ALLOC(rs->pool, sizeof(out_row), POOL_FLAGS_WORK_ZERO, "the records of OUT=");
    rs->output = row;
    row->missing = host_missing();
    /* Summed wide: the statement checks bound it, but a sum that wrapped would size the
       row too small. */
    int64_t id_bytes = 0;
    for (int32_t i = 0; i < opt->id_count; i++) id_bytes += opt->id_vars[i].length;
    if (id_bytes > INT32_MAX) END_OUT_OF_MEMORY("the ID values of an OUT= row");
    row->id_bytes = (int32_t)id_bytes;
    row->id_buffer = (uint8_t *)RUN_ALLOC(rs->pool, id_bytes > 0 ? id_bytes : 8, POOL_FLAGS_WORK, "the records of OUT=");

    if (opt->top != 0) {
        setup_ranking(opt, rs);
        const var_ref *target = opt->target_var;
        if (rs->ranking->widest > target->length)
            hs()->log_msg(LOG_NOTE "%*s of OUT= is %d bytes long, not %d as in DATA=: rule items are that long.",
                          (int)target->name_len, target->name, (int)rs->ranking->widest, (int)target->length);
    }
    int32_t vars = opt->id_count + (rs->ranking != nullptr ? RANK_OUT_VARS : 1);
    if (int32_t st = hs()->out_create(opt->out_ds, vars, 0, &row->out_set)) end_run_reporting(st);
    add_id_variables(opt, row);
    if (rs->ranking != nullptr) add_ranking_variables(opt, rs, row);
    else add_ruleid_variable(row);
    if (int32_t st = hs()->out_finish(row->out_set)) end_run_reporting(st);

    ds_access *blk = (ds_access *)RUN_ALLOC(rs->pool, sizeof(ds_access), POOL_FLAGS_WORK_ZERO, "the records of OUT=");
    blk->ds = opt->out_ds;
    row->access = blk;
    row->ruleid_var = opt->id_count;
    /* Ranked rows differ in more than RULEID: they are written one by one. */
    if (host_rec_put_rows() != nullptr && rs->ranking == nullptr)
        row->pending = (double *)RUN_ALLOC(rs->pool, OUT_PENDING_ROWS * (int64_t)sizeof(double), POOL_FLAGS_WORK,
                                            "the records of OUT=");

    scorer_hook *hook = (scorer_hook *)RUN_ALLOC(rs->pool, sizeof(scorer_hook), POOL_FLAGS_WORK_ZERO, "the records of OUT=");
    hook->owner = rs;
    if (rs->rule_count == 0) hook->score = score_without_rules;
    else hook->score = rs->format == FORMAT_SEQUENCE ? score_sequence_basket : score_association_basket;
    rs->scorer = hook;
}
