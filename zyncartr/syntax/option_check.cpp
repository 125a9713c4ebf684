/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "statements.h"

int32_t check_options(grammar_descriptor *, proc_options *) { return 3000; }
