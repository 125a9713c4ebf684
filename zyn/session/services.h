/*
** The routine table the host hands to modules, and the host_ctx filled around it.
*/
#ifndef ZYN_SESSION_SERVICES_H
#define ZYN_SESSION_SERVICES_H

#include "../../abi/host_api.h"

namespace zyn {

/* The one table of the process, assembled on first use. Tests may replace entries
   (tests/support/test_host.h restores them). */
host_services &service_table();

/* Fills the constant fields of a session's host_ctx: sizes, version, routines, tables,
   missing value. The step fields stay null until a step runs. */
void init_host_ctx(host_ctx &ctx);

}  // namespace zyn

#endif
