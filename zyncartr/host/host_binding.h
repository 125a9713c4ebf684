/*
** The module's binding to the host: the two module-wide pointers recorded by mcn_main
** and thin accessors for the services the rest of the module calls. Nothing here adds
** behaviour; it only keeps call sites short and the boundary in one place.
*/
#ifndef ZYNCARTR_HOST_HOST_BINDING_H
#define ZYNCARTR_HOST_HOST_BINDING_H

#include "../../abi/host_api.h"

/* The only state that outlives one invocation (set by mcn_main). */
extern host_ctx *g_host;
extern void *g_module_handle;

static inline const host_services *hs() { return g_host->svc; }
static inline host_task *host_task_env() { return g_host->task; }
static inline host_pool *host_task_pool() { return g_host->task->task_pool; }
static inline double host_missing() { return g_host->missing; }

/* Reads the next observation of the data set named by the access block; a failing
   status goes through io_status as the host asks. */
static inline int32_t ds_next(ds_access *blk)
{
    int32_t st = blk->ds->read_next(blk);
    if (st != 0) st = hs()->io_status(blk, st, IO_OP_READ);
    return st;
}

/* Hands the end code to the host; proc_end never comes back. Steps end the run with
   end_run (run_end.h), which comes here after the entry's clean-up. */
[[noreturn]] static inline void host_end(int32_t code)
{
    g_host->svc->proc_end(code, 0);
    __builtin_trap();
}

/* rec_put_rows, or null when the host's table ends before it or leaves it empty. */
static inline int32_t (*host_rec_put_rows())(host_outset *, ds_access *, int32_t, const double *, int32_t, int32_t *)
{
    const host_services *svc = hs();
    if (svc->size < __builtin_offsetof(host_services, rec_put_rows) + sizeof svc->rec_put_rows) return nullptr;
    return svc->rec_put_rows;
}

/* Writes the host's text for a failing status. */
static inline void host_report(int32_t status) { hs()->log_rc(0, status); }

#endif
