/*
** The option checker: has the host parse the step's statements, turns the parse result
** into proc_options with its defaults and limits, declares the variables the run reads,
** writes the option messages, and finishes with the variable descriptions. The checks
** run in a fixed order, so the messages of a faulty step always come in the same order.
*/
#include "statements.h"
#include "../host/host_binding.h"

/* Truncates a parsed number toward zero into int32. The parser hands over doubles; a
   value outside int32 is clamped to the nearest end and NaN gives 0, so no conversion
   is ever undefined. Only counts go through it (MINSZ=, MAXSZ=, NUMRULES=), whose
   bounds the parser has checked. */
static int32_t number_to_int32(double v)
{
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}

static const option_slot *slot_of(const statement_record *sr, int n) { return &sr->slots->slot[n]; }

static int slot_given(const statement_record *sr, int n) { return slot_of(sr, n)->given != 0; }

/* The data set handle of a slot, or null when the slot is empty. */
static host_ds *slot_ds(const statement_record *sr, int n)
{
    const option_slot *s = slot_of(sr, n);
    return s->given ? s->value.ds : nullptr;
}

static int32_t slot_int(const statement_record *sr, int n, int32_t dflt)
{
    const option_slot *s = slot_of(sr, n);
    return s->given ? number_to_int32(s->value.number) : dflt;
}

/* Truncates a parsed number toward zero and keeps it a double: times are doubles, so
   SAME= and WINDOW= keep every whole value a time can have. NaN gives 0. */
static double number_to_whole(double v)
{
    if (v != v) return 0;
    if (v < 4503599627370496.0 && v > -4503599627370496.0) {   /* below 2^52: a fraction may remain */
        return (double)(int64_t)v;
    }
    return v;   /* already whole, or an infinity */
}

static double slot_whole(const statement_record *sr, int n, double dflt)
{
    const option_slot *s = slot_of(sr, n);
    return s->given ? number_to_whole(s->value.number) : dflt;
}

/* Writes a whole number into a message: as an integer while it is one, else as %f. */
static void note_limits(double same, double window)
{
    const char *fmt = LOG_NOTE "SAME=%lld is not below WINDOW=%lld: SAME must be below WINDOW; without SAME= (0),"
                               " WINDOW must be above 0.";
    const double big = 9223372036854775807.0;
    if (same > -big && same < big && window > -big && window < big)
        hs()->log_msg(fmt, (long long)same, (long long)window);
    else
        hs()->log_msg(LOG_NOTE "SAME=%f is not below WINDOW=%f: SAME must be below WINDOW; without SAME= (0),"
                               " WINDOW must be above 0.", same, window);
}

static const int32_t *slot_vars(const statement_record *sr, int n)
{
    return (const int32_t *)slot_of(sr, n)->aux;
}

/* count var_refs from the task pool, cleared but for their variable numbers (the
   descriptions fill the rest); null when the pool has nothing left. */
static var_ref *new_var_refs(const int32_t *var_nums, int32_t count)
{
    int64_t bytes = (int64_t)sizeof(var_ref) * count;
    var_ref *v = (var_ref *)hs()->pool_alloc(host_task_pool(), bytes, POOL_FLAGS_TASK);
    if (v == nullptr) return nullptr;
    __builtin_memset(v, 0, (size_t)bytes);
    for (int32_t i = 0; i < count; i++) v[i].var_num = var_nums[i];
    return v;
}

/* Declares variables the run will read; the host's text on failure. */
static int32_t declare(host_ds *ds, const int32_t *var_nums, int32_t count)
{
    int32_t st = hs()->ds_declare_vars(ds, DS_DECLARE_READ, var_nums, count);
    if (st != 0) {
        host_report(st);
        return END_HOST_FAILED;
    }
    return 0;
}

/* A DIMENSION variable: its var_ref, declared on the DIMENSION data set. */
static int32_t dimension_var(const statement_record *sr, int n, host_ds *ds, var_ref **out)
{
    if (!slot_given(sr, n)) return 0;
    var_ref *v = new_var_refs(slot_vars(sr, n), 1);
    if (v == nullptr) return END_NO_MEMORY;
    *out = v;
    return declare(ds, &v->var_num, 1);
}

/* The parser and its result: 0 with the statement record, or 3000. */
static int32_t parse_statements(grammar_descriptor *gd, statement_record **out)
{
    open_parse_context();
    parse_context *pc = g_host->step->parse;
    pc->name_callback = name_part_callback;
    run_parser(gd);
    hs()->parse_callback_done(name_part_callback);
    if (pc->failed != 0 || pc->record == nullptr) return END_STATEMENTS;
    *out = pc->record;
    return 0;
}

/* DATA=, TARGET, CUSTOMER/ID, OUT= and RULES DATA= must all be there; every missing
   one is reported before the step is refused. */
static int32_t check_required(const statement_record *sr, proc_options *opt)
{
    const host_services *svc = hs();
    int errors = 0;
    opt->data_ds = slot_ds(sr, SLOT_DATA);
    if (opt->data_ds == nullptr) {
        svc->log_msg(LOG_ERROR "DATA= data set not valid.");
        errors++;
    }
    if (!slot_given(sr, SLOT_TARGET)) {
        svc->log_msg(LOG_ERROR "Target variable not valid.");
        errors++;
    }
    if (slot_of(sr, SLOT_TARGET)->given > 1) {
        /* Which one was meant cannot be known; the last one would win silently. */
        svc->log_msg(LOG_ERROR "The TARGET statement is given more than once; one TARGET variable is scored.");
        errors++;
    }
    if (!slot_given(sr, SLOT_ID)) {
        svc->log_msg(LOG_ERROR "Id variable(s) not valid.");
        errors++;
    }
    opt->out_ds = slot_ds(sr, SLOT_OUT);
    opt->rules_ds = slot_ds(sr, SLOT_RULES_DATA);
    if (opt->out_ds == nullptr) {
        svc->log_msg(LOG_PLAIN "OUT= data set not valid.");
        errors++;
    }
    if (opt->rules_ds == nullptr) {
        svc->log_msg(LOG_PLAIN "RULES DATA= data set not valid.");
        errors++;
    }
    return errors != 0 ? END_STATEMENTS : 0;
}

/* TARGET and CUSTOMER/ID: their var_refs, declared on DATA=. */
static int32_t take_data_vars(const statement_record *sr, proc_options *opt)
{
    opt->target_var = new_var_refs(slot_vars(sr, SLOT_TARGET), 1);
    if (opt->target_var == nullptr) return END_NO_MEMORY;
    int32_t rc = declare(opt->data_ds, &opt->target_var->var_num, 1);
    if (rc != 0) return rc;

    int32_t count = slot_of(sr, SLOT_ID)->value.count;
    const int32_t *ids = slot_vars(sr, SLOT_ID);
    opt->id_count = count;
    opt->id_vars = nullptr;
    if (count > 0) {
        opt->id_vars = new_var_refs(ids, count);
        if (opt->id_vars == nullptr) return END_NO_MEMORY;
    }
    return declare(opt->data_ds, ids, count);
}

/* DIMENSION: kept only when both CHILD= and PARENT= are given. */
static int32_t take_dimension(const statement_record *sr, proc_options *opt)
{
    opt->dimension_ds = slot_ds(sr, SLOT_DIM_DATA);
    host_ds *ds = opt->dimension_ds;
    if (ds == nullptr) return 0;
    int32_t rc = dimension_var(sr, SLOT_CHILD, ds, &opt->child_var);
    if (rc == 0) rc = dimension_var(sr, SLOT_PARENT, ds, &opt->parent_var);
    if (rc == 0) rc = dimension_var(sr, SLOT_LEVEL, ds, &opt->level_var);
    if (rc != 0) return rc;
    if (opt->child_var == nullptr || opt->parent_var == nullptr) {
        hs()->log_msg(LOG_ERROR "Both PARENT and CHILD variables must be specified for the");
        hs()->log_msg(LOG_ERROR_MORE "DIMENSION data set. Ignoring DIMENSION statement.");
        hs()->ds_close(ds, 0);
        opt->dimension_ds = nullptr;
    }
    return 0;
}

/* SEQUENCE: the time variable and the SAME=/WINDOW= limits. */
static int32_t take_sequence(const statement_record *sr, proc_options *opt)
{
    opt->same = 0;
    opt->window = 0;
    if (!slot_given(sr, SLOT_SEQUENCE)) return 0;
    opt->sequence_var = new_var_refs(slot_vars(sr, SLOT_SEQUENCE), 1);
    if (opt->sequence_var == nullptr) return END_NO_MEMORY;
    opt->same = slot_whole(sr, SLOT_SAME, 0);
    opt->window = slot_whole(sr, SLOT_WINDOW, DEFAULT_WINDOW);
    if (opt->same >= opt->window) {
        hs()->log_msg(LOG_ERROR "Invalid SAME or WINDOW option.");
        hs()->log_msg(LOG_ERROR_MORE "Cannot process the SEQUENCE statement.");
        /* Which values break the rule, as the run took them (truncated to whole units). */
        note_limits(opt->same, opt->window);
        return END_STATEMENTS;
    }
    return 0;
}

/* TOP= and BY=: ranked recommendations instead of rule rows. TOP= implies NO_RHS: the
   candidates are the right sides of the rules matched on their left sides. */
static int32_t take_ranking(const statement_record *sr, proc_options *opt)
{
    const host_services *svc = hs();
    opt->top = 0;
    opt->rank_by = RANK_BY_CONF;
    int by_count = statement_flag(sr, FLAG_BY_CONF) + statement_flag(sr, FLAG_BY_LIFT) +
                   statement_flag(sr, FLAG_BY_SUPPORT);
    int top_given = slot_given(sr, SLOT_TOP) || statement_flag(sr, FLAG_TOP_ALL);
    if (statement_flag(sr, FLAG_BY_OTHER)) {
        svc->log_msg(LOG_ERROR "BY= names the measure that ranks the recommendations: CONF, LIFT or SUPPORT.");
        return END_STATEMENTS;
    }
    if (by_count > 1) {
        svc->log_msg(LOG_ERROR "BY= is given with more than one measure; give one of CONF, LIFT or SUPPORT.");
        return END_STATEMENTS;
    }
    if (by_count == 1 && !top_given) {
        svc->log_msg(LOG_ERROR "BY= ranks the recommendations of TOP=; give TOP= with it.");
        return END_STATEMENTS;
    }
    if (!top_given) return 0;
    if (statement_flag(sr, FLAG_TOP_ALL)) {
        opt->top = TOP_ALL;
    } else {
        double v = slot_of(sr, SLOT_TOP)->value.number;
        if (!(v >= 1) || v != __builtin_trunc(v)) {
            svc->log_msg(LOG_ERROR "TOP= must be a whole number of at least 1, or ALL.");
            return END_STATEMENTS;
        }
        opt->top = number_to_int32(v);
    }
    if (statement_flag(sr, FLAG_BY_LIFT)) opt->rank_by = RANK_BY_LIFT;
    if (statement_flag(sr, FLAG_BY_SUPPORT)) opt->rank_by = RANK_BY_SUPPORT;
    opt->no_rhs = 1;
    return 0;
}

/* HIERARCHY: one level per data set, in list order, at most HIER_LEVEL_MAX. */
static int32_t take_hierarchy(const statement_record *sr, proc_options *opt)
{
    if (sr->hierarchy == nullptr) return 0;
    const host_services *svc = hs();
    hier_list *hl = (hier_list *)svc->pool_alloc(host_task_pool(), sizeof(hier_list),
                                                 POOL_FLAGS_TASK_ZERO);
    if (hl == nullptr) return END_NO_MEMORY;
    hl->level_table = (hier_level *)svc->pool_alloc(
        host_task_pool(), (int64_t)sizeof(hier_level) * HIER_LEVEL_MAX, POOL_FLAGS_TASK_ZERO);
    if (hl->level_table == nullptr) return END_NO_MEMORY;
    hl->level_count = 0;
    opt->hierarchy = hl;
    for (const hierarchy_node *node = sr->hierarchy; node != nullptr; node = node->next) {
        if (hl->level_count == HIER_LEVEL_MAX) {
            svc->log_msg(LOG_ERROR "Too many levels in the item hierarchy.");
            return END_STATEMENTS;
        }
        const option_slot *s = node->slots != nullptr ? &node->slots->slot[SLOT_DATA] : nullptr;
        hl->level_table[hl->level_count].level_ds = s != nullptr && s->given ? s->value.ds : nullptr;
        hl->level_count++;
    }
    return 0;
}

int32_t check_options(grammar_descriptor *gd, proc_options *opt)
{
    statement_record *sr = nullptr;
    int32_t rc = parse_statements(gd, &sr);
    if (rc != 0) return rc;

    rc = check_required(sr, opt);
    if (rc == 0) rc = take_data_vars(sr, opt);
    if (rc != 0) return rc;

    opt->min_size = slot_int(sr, SLOT_MINSZ, DEFAULT_MIN_SIZE);
    opt->max_size = slot_int(sr, SLOT_MAXSZ, DEFAULT_MAX_SIZE);
    if (opt->min_size >= opt->max_size) {
        hs()->log_msg(LOG_ERROR "Maximum Basket size must be larger than minimum Basket size ");
        return END_STATEMENTS;
    }
    opt->leaf_capacity = DEFAULT_LEAF_CAPACITY;   /* no statement sets the trie's shape */
    opt->fanout = DEFAULT_FANOUT;
    opt->num_rules = slot_int(sr, SLOT_NUMRULES, 0);

    opt->normalize = statement_flag(sr, FLAG_NORM);
    opt->id_nomiss = statement_flag(sr, FLAG_ID_NOMISS);
    opt->target_nomiss = statement_flag(sr, FLAG_TARGET_NOMISS);

    rc = take_dimension(sr, opt);
    if (rc != 0) return rc;

    /* NORMLEN is accepted for compatibility only; its value is not kept. */
    if (slot_given(sr, SLOT_NORMLEN) && slot_of(sr, SLOT_NORMLEN)->value.number > 0)
        hs()->log_msg(LOG_WARNING "NORMLENGTH option is not available in this version.");

    opt->no_rhs = statement_flag(sr, FLAG_NO_RHS);
    opt->include_all = statement_flag(sr, FLAG_INCLUDE_ALL);

    rc = take_ranking(sr, opt);
    if (rc == 0) rc = take_sequence(sr, opt);
    if (rc == 0) rc = take_hierarchy(sr, opt);
    if (rc != 0) return rc;
    if (opt->hierarchy != nullptr && opt->dimension_ds != nullptr)
        hs()->log_msg(LOG_WARNING "The DIMENSION statement is ignored: the HIERARCHY statement gives the item hierarchy.");
    return describe_variables(opt);
}
