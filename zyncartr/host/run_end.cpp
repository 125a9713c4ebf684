/*
** The run's end (see run_end.h). The installed routine is module-wide state like the
** host pointers: the entry installs it for each run once the run is registered, and
** clears it when a run starts, so no run ends through a routine of the one before.
*/
#include "run_end.h"
#include "host_binding.h"

static run_end_fn g_run_end = nullptr;

void install_run_end(run_end_fn fn) { g_run_end = fn; }

void end_run(int32_t code)
{
    if (g_run_end != nullptr) g_run_end(code);
    host_end(code);
}

void end_run_reporting(int32_t status)
{
    host_report(status);
    end_run(END_HOST_FAILED);
}

void end_run_no_memory(const char *what, int32_t len)
{
    hs()->log_msg(LOG_ERROR "Out of memory: %*s could not be allocated.", (int)len, what);
    end_run(END_NO_MEMORY);
}
