/*
** Setting up a run of the module for tests that call its steps directly: the run
** registered with its end routine as proc_main registers it (begin_run), then the work
** set-up. Any end_run afterwards releases the work pool as in a real run and ends the
** step. Module code runs inside a step of the test host (TestHost::run_in_step).
*/
#ifndef TESTS_SUPPORT_MODULE_RUN_H
#define TESTS_SUPPORT_MODULE_RUN_H

#include "zyncartr/entry/proc_main.h"
#include "zyncartr/memory/work_arena.h"

/* opt and rs must outlive the run (the run's end finds rs by its registered name). */
inline void start_module_run(proc_options *opt, rule_set *rs)
{
    begin_run(rs);
    work_setup(opt, rs);
}

/* The run records of a test, set up when made (inside a step): NORM and NO_RHS as
   given, the trie's shape by default. */
struct ModuleRun {
    proc_options opt{};
    rule_set rs{};
    explicit ModuleRun(int normalize = 0, int no_rhs = 0)
    {
        opt.normalize = normalize;
        opt.no_rhs = no_rhs;
        opt.leaf_capacity = DEFAULT_LEAF_CAPACITY;
        opt.fanout = DEFAULT_FANOUT;
        start_module_run(&opt, &rs);
    }
    ModuleRun(const ModuleRun &) = delete;
    ModuleRun &operator=(const ModuleRun &) = delete;
};

#endif
