/*
** Storage of the module-wide host pointers. They are written only by mcn_main, before
** any invocation, and only read afterwards.
*/
#include "host_binding.h"

host_ctx *g_host = nullptr;
void *g_module_handle = nullptr;
