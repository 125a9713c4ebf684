/*
** The procedure entry. proc_main runs one invocation step by step; begin_run registers
** the run and installs its end routine, after which every end_run (host/run_end.h), from
** any depth, releases the work pool before handing the code to the host.
*/
#ifndef ZYNCARTR_ENTRY_PROC_MAIN_H
#define ZYNCARTR_ENTRY_PROC_MAIN_H

#include "../run_records.h"

#define RUN_REGISTRATION_NAME "CARTRWRK"   /* the run's name in the task environment */
#define RUN_REGISTRATION_LEN 8
#define TASK_PUT 1
#define TASK_GET 2

void proc_main();

/* The start every run shares: the run records allocated and registered (begin_run), the
   statements checked, the work pool, the item hierarchy and the rules loaded. A refusal
   ends the run; on return *opt_out and *rs_out are the run's records. The step and the
   preparation of a loaded rule set go on from here. */
void start_run(proc_options **opt_out, rule_set **rs_out);

/* Whether the host offers at least the interface this module was built against. */
int host_is_usable();

/* Registers the run's rule_set in the task environment under its name and installs the
   routine that ends a registered run: it finds the run again by that name, destroys the
   work pool when there is one and hands the code to the host. proc_main calls it right
   after allocating the run records; tests that call the steps directly call it too. */
void begin_run(rule_set *rs);

#endif
