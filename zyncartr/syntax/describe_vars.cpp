/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "statements.h"

int32_t describe_variables(proc_options *) { return 0; }
