/*
** Guards around calls into the module. proc_end jumps back to the innermost guard
** over the module's frames, which hold nothing that needs destroying; host frames are
** never jumped over, because every host routine that calls back into the module does
** so through call_module_guarded (see host_core.h).
*/
#ifndef ZYN_CORE_MODULE_GUARD_H
#define ZYN_CORE_MODULE_GUARD_H

#include <cstdint>

namespace zyn {

/* Runs fn(arg) as module code. Returns true with the end code in *code when the module
   ended the procedure, false when fn returned. Host exceptions from fn pass through. */
bool run_guarded(void (*fn)(void *), void *arg, int32_t *code);

}  // namespace zyn

#endif
