/*
** The variable descriptions, the last phase of option checking: every variable named in
** the statements is looked up in its data set, its type is checked, and its var_ref is
** completed (name and label copies, length, text width, how the run uses the value), so
** that the later steps bind and format values without asking the host again.
*/
#include "statements.h"
#include "../host/host_binding.h"

/* How a var_ref is filled from its description. */
enum var_use {
    USE_AS_TEXT,   /* TARGET, CHILD=, PARENT=, HIERARCHY: the value as text, name copied  */
    USE_ID,        /* CUSTOMER/ID: the value as stored, name copied                        */
    USE_NUMBER     /* LEVEL=, SEQUENCE: a number read through its text width, no copies    */
};

/* HIERARCHY data sets hold the child in variable 1 and the parent in variable 2. */
#define HIER_CHILD_VAR 1
#define HIER_PARENT_VAR 2
#define ID_NUMERIC_LENGTH 8

/* Looks a variable up; the host's text on failure. */
static int32_t look_up(host_ds *ds, const var_ref *v, attr_rec *attr)
{
    int32_t st = hs()->var_info(ds, v->var_num, attr);
    if (st != 0) {
        host_report(st);
        return END_HOST_FAILED;
    }
    return 0;
}

static int32_t vars_done(host_ds *ds)
{
    int32_t st = hs()->ds_vars_done(ds);
    if (st != 0) {
        host_report(st);
        return END_HOST_FAILED;
    }
    return 0;
}

/* A copy of a name or label in the task pool; an empty text needs no memory. */
static int32_t copy_text(const char *src, int16_t len, const char **out)
{
    *out = nullptr;
    if (len <= 0 || src == nullptr) return 0;
    char *dst = (char *)hs()->pool_alloc(host_task_pool(), len, POOL_FLAGS_TASK);
    if (dst == nullptr) return END_NO_MEMORY;
    __builtin_memcpy(dst, src, (size_t)len);
    *out = dst;
    return 0;
}

/* Widths beyond this would size per-row buffers from a declared length alone; texts
   are also counted in 16 bits. */
#define VALUE_WIDTH_MAX 32767
/* Most bytes the ID values of one observation may take together. */
#define ID_BYTES_MAX 16777216

static int32_t fill_var(var_ref *v, const attr_rec *a, var_use use)
{
    if (a->length < 0 || a->length > VALUE_WIDTH_MAX || a->text_width < 0) {
        int32_t w = a->length > a->text_width ? a->length : a->text_width;
        hs()->log_msg(LOG_ERROR "Variable %*s is %d bytes wide; at most %d are supported.", (int)a->name_len, a->name,
                      (int)w, (int)VALUE_WIDTH_MAX);
        return END_STATEMENTS;
    }
    v->text_width = a->text_width;
    if (use == USE_NUMBER) {
        v->type = VAR_NUMERIC;
        v->use_type = VAR_NUMERIC;
        v->as_text = 0;
        v->length = a->text_width;
        return 0;
    }
    v->type = a->type;
    if (use == USE_ID) {
        v->use_type = a->type;
        v->as_text = 0;
        v->length = a->type == VAR_NUMERIC ? ID_NUMERIC_LENGTH : a->length;
    } else {
        v->use_type = VAR_CHARACTER;
        v->as_text = 1;
        v->length = a->length;
    }
    int32_t rc = copy_text(a->name, a->name_len, &v->name);
    if (rc != 0) return rc;
    v->name_len = v->name != nullptr ? a->name_len : 0;
    rc = copy_text(a->label, a->label_len, &v->label);
    if (rc != 0) return rc;
    v->label_len = v->label != nullptr ? a->label_len : 0;
    return 0;
}

/* The numeric-value warning of TARGET, CHILD= and PARENT=; head names the variable. */
static void warn_numeric(const char *head)
{
    hs()->log_msg(head);
    hs()->log_msg(LOG_WARNING_MORE "variable is of numeric type. Numeric value formatted as");
    hs()->log_msg(LOG_WARNING_MORE "string will be used.");
}

static int32_t describe_target(proc_options *opt)
{
    attr_rec a;
    int32_t rc = look_up(opt->data_ds, opt->target_var, &a);
    if (rc != 0) return rc;
    if (a.type == VAR_NUMERIC) warn_numeric(LOG_WARNING "TARGET variable must be categorical. However, the specified");
    return fill_var(opt->target_var, &a, USE_AS_TEXT);
}

static int is_ruleid_name(const char *name, int16_t len)
{
    static const char k_ruleid[] = "RULEID";
    if (len != 6) return 0;
    for (int i = 0; i < 6; i++) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != k_ruleid[i]) return 0;
    }
    return 1;
}

/* An ID variable named twice, or named RULEID, would give OUT= two variables of one
   name: refused here rather than when OUT= is declared. */
static int32_t check_id_var(const proc_options *opt, int32_t i, const attr_rec *a)
{
    if (is_ruleid_name(a->name, a->name_len)) {
        hs()->log_msg(LOG_ERROR "ID variable %*s has the name of the RULEID variable that OUT= receives.",
                      (int)a->name_len, a->name);
        return END_STATEMENTS;
    }
    for (int32_t j = 0; j < i; j++)
        if (opt->id_vars[j].var_num == opt->id_vars[i].var_num) {
            hs()->log_msg(LOG_ERROR "ID variable %*s is named more than once in the CUSTOMER/ID statement.",
                          (int)a->name_len, a->name);
            return END_STATEMENTS;
        }
    return 0;
}

/* Formats on ID variables are ignored: one note, then one warning per format. */
static int32_t describe_ids(proc_options *opt)
{
    int noted = 0;
    int64_t id_bytes = 0;
    for (int32_t i = 0; i < opt->id_count; i++) {
        attr_rec a;
        int32_t rc = look_up(opt->data_ds, &opt->id_vars[i], &a);
        if (rc == 0) rc = fill_var(&opt->id_vars[i], &a, USE_ID);
        if (rc == 0) rc = check_id_var(opt, i, &a);
        if (rc != 0) return rc;
        id_bytes += opt->id_vars[i].length;
        if (id_bytes > ID_BYTES_MAX) {
            hs()->log_msg(LOG_ERROR "The CUSTOMER/ID variables up to %*s take more than %d bytes together.",
                          (int)a.name_len, a.name, (int)ID_BYTES_MAX);
            return END_STATEMENTS;
        }
        if (a.format_len > 0) {
            if (!noted) hs()->log_msg(LOG_NOTE "Formats on CUSTOMER/ID variable(s) are not supported.");
            noted = 1;
            hs()->log_msg(LOG_WARNING "Format %*s is ignored.", (int)a.format_len, a.format);
        }
    }
    return 0;
}

static int32_t describe_dimension(proc_options *opt)
{
    host_ds *ds = opt->dimension_ds;
    attr_rec a;
    int32_t rc;
    if (opt->level_var != nullptr) {
        rc = look_up(ds, opt->level_var, &a);
        if (rc != 0) return rc;
        if (a.type != VAR_NUMERIC) {
            hs()->log_msg(LOG_ERROR "LEVEL variable in the DIMENSION data set must be numeric.");
            hs()->log_msg(LOG_ERROR_MORE "Cannot process the DIMENSION statement.");
            return END_STATEMENTS;
        }
        fill_var(opt->level_var, &a, USE_NUMBER);
    }
    rc = look_up(ds, opt->child_var, &a);
    if (rc != 0) return rc;
    if (a.type == VAR_NUMERIC) warn_numeric(LOG_WARNING "CHILD variable must be categorical. However, the specified");
    rc = fill_var(opt->child_var, &a, USE_AS_TEXT);
    if (rc != 0) return rc;

    rc = look_up(ds, opt->parent_var, &a);
    if (rc != 0) return rc;
    if (a.type == VAR_NUMERIC) warn_numeric(LOG_WARNING "PARENT variable must be categorical. However, the specified");
    rc = fill_var(opt->parent_var, &a, USE_AS_TEXT);
    if (rc != 0) return rc;

    if (opt->child_var->text_width != opt->parent_var->text_width) {
        hs()->log_msg(LOG_WARNING "CHILD and PARENT variable lengths are different.");
        hs()->log_msg(LOG_WARNING_MORE "Each is read whole at its own length; no value is cut.");
    }
    return vars_done(ds);
}

static int32_t describe_hier_var(hier_level *lv, var_ref *v)
{
    attr_rec a;
    int32_t rc = look_up(lv->level_ds, v, &a);
    if (rc == 0) rc = fill_var(v, &a, USE_AS_TEXT);
    if (rc != 0) return rc;
    if (a.type == VAR_NUMERIC) {
        hs()->log_msg(LOG_WARNING "HIERARCHY variables must be categorical. However, the ");
        hs()->log_msg(LOG_WARNING_MORE "variable %*s is of numeric type.", (int)a.name_len, a.name);
        hs()->log_msg(LOG_WARNING_MORE "Numeric value formatted as string will be used.");
    }
    return 0;
}

static var_ref *new_var_ref(int32_t var_num)
{
    var_ref *v = (var_ref *)hs()->pool_alloc(host_task_pool(), sizeof(var_ref), POOL_FLAGS_TASK);
    if (v == nullptr) return nullptr;
    __builtin_memset(v, 0, sizeof(var_ref));
    v->var_num = var_num;
    return v;
}

static int32_t describe_hierarchy(hier_list *hl)
{
    static const int32_t k_pair[2] = {HIER_CHILD_VAR, HIER_PARENT_VAR};
    for (int32_t i = 0; i < hl->level_count; i++) {
        hier_level *lv = &hl->level_table[i];
        /* A data set that could not be opened has been reported by the parser already. */
        if (lv->level_ds == nullptr) return END_STATEMENTS;
        int64_t vars = 0;
        int32_t st = hs()->ds_info(lv->level_ds, DS_INFO_VAR_COUNT, &vars);
        if (host_failed(st)) {
            host_report(st);
            return END_HOST_FAILED;
        }
        if (vars < 2) {
            hs()->log_msg(LOG_ERROR "HIERARCHY data set %d has %d variable(s): the child must be variable 1 and the "
                          "parent variable 2.",
                          (int)(i + 1), (int)vars);
            return END_STATEMENTS;
        }
        lv->level_child = new_var_ref(HIER_CHILD_VAR);
        lv->level_parent = new_var_ref(HIER_PARENT_VAR);
        if (lv->level_child == nullptr || lv->level_parent == nullptr) return END_NO_MEMORY;
        st = hs()->ds_declare_vars(lv->level_ds, DS_DECLARE_READ, k_pair, 2);
        if (st != 0) {
            host_report(st);
            return END_HOST_FAILED;
        }
        int32_t rc = describe_hier_var(lv, lv->level_child);
        if (rc == 0) rc = describe_hier_var(lv, lv->level_parent);
        if (rc == 0) rc = vars_done(lv->level_ds);
        if (rc != 0) return rc;
    }
    return 0;
}

static int32_t describe_sequence(proc_options *opt)
{
    attr_rec a;
    int32_t rc = look_up(opt->data_ds, opt->sequence_var, &a);
    if (rc != 0) return rc;
    if (a.type != VAR_NUMERIC) {
        hs()->log_msg(LOG_ERROR "SEQUENCE variable in the RULES data set must be numeric.");
        hs()->log_msg(LOG_ERROR_MORE "Cannot process the SEQUENCE statement.");
        return END_STATEMENTS;
    }
    return fill_var(opt->sequence_var, &a, USE_NUMBER);
}

int32_t describe_variables(proc_options *opt)
{
    int32_t rc = describe_target(opt);
    if (rc == 0) rc = describe_ids(opt);
    if (rc == 0) rc = vars_done(opt->data_ds);
    if (rc == 0 && opt->dimension_ds != nullptr) rc = describe_dimension(opt);
    if (rc == 0 && opt->hierarchy != nullptr) rc = describe_hierarchy(opt->hierarchy);
    if (rc == 0 && opt->sequence_var != nullptr) rc = describe_sequence(opt);
    return rc;
}
