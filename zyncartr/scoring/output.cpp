/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "output.h"

int32_t define_output(proc_options *, rule_set *) { return 0; }
int32_t write_out_row(out_row *, const uint8_t *, double) { return 0; }
