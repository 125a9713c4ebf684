/*
** The run sequence of one invocation and the routine that ends it. proc_main allocates
** the run records, registers the run under its name in the task environment and calls
** the steps in their fixed order; any step at any depth ends the run through end_run,
** which comes to finish_run: it finds the run again by its registered name, destroys the
** work pool and hands the end code to the host. proc_end never comes back, so neither
** routine returns.
*/
#include "proc_main.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../memory/work_arena.h"
#include "../syntax/statements.h"
#include "../hierarchy/hierarchy_input.h"
#include "../rules/rule_node.h"
#include "../rules/rule_index.h"
#include "../scoring/score_work.h"
#include "../scoring/output.h"
#include "../scoring/basket.h"
#include "../scoring/parts.h"

/* The host must offer at least the interface this module was built against. */
int host_is_usable()
{
    return g_host != nullptr && g_host->size >= sizeof(host_ctx) &&
           g_host->version == HOST_API_VERSION && g_host->svc != nullptr &&
           g_host->svc->size >= sizeof(host_services) && g_host->task != nullptr &&
           g_host->task->size >= sizeof(host_task);
}

/* The start every run shares, up to its rules loaded. */
void start_run(proc_options **opt_out, rule_set **rs_out)
{
    host_pool *task_pool = host_task_pool();

    install_run_end(nullptr);   /* until this run is registered, an end goes straight to the host */
    proc_options *opt = (proc_options *)RUN_ALLOC(task_pool, sizeof(proc_options), POOL_FLAGS_TASK_ZERO,
                                                  "the option record of the run");
    rule_set *rs = (rule_set *)RUN_ALLOC(task_pool, sizeof(rule_set), POOL_FLAGS_TASK_ZERO,
                                         "the rule set record of the run");
    begin_run(rs);

    int32_t rc = check_options(build_grammar(), opt);
    if (rc == END_NO_MEMORY) END_OUT_OF_MEMORY("the records of the statements");
    if (rc != 0) end_run(rc);

    work_setup(opt, rs);

    if (opt->hierarchy != nullptr)
        rc = read_hierarchy(opt->hierarchy, rs->dict, rs->pool);
    else if (opt->dimension_ds != nullptr)
        rc = read_dimension(opt->dimension_ds, opt->child_var, opt->parent_var, opt->level_var,
                            rs->dict, rs->pool);
    if (rc == END_NO_MEMORY) END_OUT_OF_MEMORY("the buffers of the item hierarchy");
    if (rc != 0) end_run(rc);

    int32_t target_width = opt->target_var->type == VAR_NUMERIC ? opt->target_var->text_width : 0;
    if (load_rules(opt->rules_ds, opt->num_rules, target_width, rs) != 0) end_run(END_HOST_FAILED);

    *opt_out = opt;
    *rs_out = rs;
}

void proc_main()
{
    if (!host_is_usable()) return;   /* nothing safe can be called; the host sees no end */
    const host_services *svc = hs();
    proc_options *opt;
    rule_set *rs;
    start_run(&opt, &rs);
    int32_t rc;

    if (rs->rule_count == 0) {
        /* OUT= still describes this run: empty, or under INCLUDE ALL_CUST one row per
           customer with a missing RULEID. */
        svc->log_msg(LOG_NOTE "No rules to score. Exiting.");
        define_output(opt, rs);
        if (rs->write_unmatched) {
            svc->log_msg(LOG_WARNING "Nothing was scored: OUT= holds one row per customer with a missing RULEID.");
            rc = read_baskets(opt->data_ds, opt->id_count, opt->id_vars, opt->target_var,
                              opt->sequence_var, rs->dict, opt->max_size, opt->min_size, rs->scorer,
                              rs->pool, opt->id_nomiss, opt->target_nomiss);
            if (rc == END_NO_MEMORY) END_OUT_OF_MEMORY("the buffers of the transaction reader");
            if (rc != 0 && rc != END_NOTHING_SCORED) end_run(rc);
        } else {
            svc->log_msg(LOG_WARNING "Nothing was scored: OUT= holds no rows.");
        }
        end_run(END_NOTHING_SCORED);
    }
    if (rs->format == FORMAT_SEQUENCE && opt->sequence_var == nullptr) {
        svc->log_msg(LOG_PLAIN "RULES data set contains sequence rules. SEQUENCE Statement expected.");
        end_run(END_DATA_MISFIT);
    }

    create_itemset_tables(opt, rs);
    build_rule_index(opt, rs);
    setup_scoring(opt, rs);
    define_output(opt, rs);

    rc = score_data(opt, rs);
    if (rc == END_NO_MEMORY) END_OUT_OF_MEMORY("the buffers of the transaction reader");
    if (rc != 0) end_run(rc);
    end_run(END_OK);
}

/* The end of a registered run (installed by begin_run). */
[[noreturn]] static void finish_run(int32_t code)
{
    const host_services *svc = hs();
    host_task *task = host_task_env();
    void *found = nullptr;
    int32_t st = svc->task_get_named(task, TASK_GET, RUN_REGISTRATION_NAME, RUN_REGISTRATION_LEN,
                                     &found, 0);
    if (st != 0) {
        svc->log_rc(0, st);
        svc->log_msg(LOG_ERROR "Cleanup failed.");
        host_end(code != 0 ? code : st);
    }
    rule_set *rs = (rule_set *)found;
    if (rs != nullptr && rs->pool != nullptr) {
        svc->pool_destroy(rs->pool);
        rs->pool = nullptr;
    }
    host_end(code);
}

void begin_run(rule_set *rs)
{
    hs()->task_put_named(host_task_env(), TASK_PUT, RUN_REGISTRATION_NAME, RUN_REGISTRATION_LEN, rs);
    install_run_end(finish_run);
}
