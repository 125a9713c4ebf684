/*
** The procedure entry and its single exit routine. proc_main runs one invocation step by
** step; every run, from any depth, ends in proc_exit, which releases the work pool and
** hands the end code to the host. Neither returns.
*/
#ifndef ZYNCARTR_ENTRY_PROC_MAIN_H
#define ZYNCARTR_ENTRY_PROC_MAIN_H

#include "run_records.h"

#define RUN_REGISTRATION_NAME "CARTRWRK"   /* the run's name in the task environment */
#define RUN_REGISTRATION_LEN 8
#define TASK_PUT 1
#define TASK_GET 2

void proc_main();
[[noreturn]] void proc_exit(int32_t code, int32_t failed);

/* Ends the run with 1016 after an error line naming what could not be allocated;
   `what` is a string literal: END_OUT_OF_MEMORY("the basket buffers"). */
[[noreturn]] void end_out_of_memory(const char *what, int32_t len);
#define END_OUT_OF_MEMORY(what) end_out_of_memory(what, (int32_t)sizeof(what) - 1)

/* Ends the run at once with the code (proc_exit with failed 0). */
[[noreturn]] static inline void end_run(int32_t code) { proc_exit(code, 0); }

#endif
