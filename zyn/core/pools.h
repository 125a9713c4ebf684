/*
** The host's pools as the core sees them: creation for the step context, release of
** every pool when a step ends, and the fault-injection plan read from the settings at
** the start of each step.
*/
#ifndef ZYN_CORE_POOLS_H
#define ZYN_CORE_POOLS_H

#include <memory>
#include <string>

#include "host_core.h"

namespace zyn {

/* A new pool owned by the current step (host routines: no fault injection). */
host_pool *make_pool(std::string label);
/* Frees every live pool and everything allocated from them. */
void release_all_pools();
/* Takes every live pool out of the step's keeping: they stay valid, and are freed
   with everything allocated from them when the last copy of the result goes. */
std::shared_ptr<void> keep_all_pools();
/* Reads FAILALLOC and BLOCKMAX and restarts the count of module allocations. */
void reset_fault_plan();

}  // namespace zyn

#endif
