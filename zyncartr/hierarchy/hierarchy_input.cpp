/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "hierarchy_input.h"

int32_t read_hierarchy(hier_list *, item_dict *, host_pool *) { return 0; }
int32_t read_dimension(host_ds *, var_ref *, var_ref *, var_ref *, item_dict *, host_pool *) { return 0; }
