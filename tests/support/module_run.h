/*
** Setting up a run of the module for tests and benchmarks that call its steps directly:
** the run registered with its end routine as proc_main registers it (begin_run), then the
** work set-up. Any end_run afterwards releases the work pool as in a real run. Works
** inside TestHost::run_in_step and under the stand-in host of rules_fake_host.h.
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

#endif
