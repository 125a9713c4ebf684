/*
** Ending the run, from any depth. end_run is the one routine every step calls; it hands
** the code to the routine the entry installs once the run is registered (which releases
** what the run holds, then ends it through the host's proc_end), or straight to the host
** before that. The host's proc_end never comes back, so none of these return.
*/
#ifndef ZYNCARTR_HOST_RUN_END_H
#define ZYNCARTR_HOST_RUN_END_H

#include "../../abi/end_codes.h"
#include "../../abi/host_api.h"

/* The entry's routine that ends a registered run; it must not return. */
typedef void (*run_end_fn)(int32_t code);

/* Installs the routine end_run hands its code to; null: the host is handed it directly. */
void install_run_end(run_end_fn fn);

/* Ends the run with the code. */
[[noreturn]] void end_run(int32_t code);

/* Writes the host's text for the status, then ends the run with END_HOST_FAILED. */
[[noreturn]] void end_run_reporting(int32_t status);

/* Ends the run with END_NO_MEMORY after an error line naming what could not be
   allocated; `what` is a string literal: END_OUT_OF_MEMORY("the basket buffers"). */
[[noreturn]] void end_run_no_memory(const char *what, int32_t len);
#define END_OUT_OF_MEMORY(what) end_run_no_memory(what, (int32_t)sizeof(what) - 1)

#endif
