/*
** Hierarchy input: child-to-parent links read into the item dictionary, from the data
** sets of a HIERARCHY statement (one per level) or from one DIMENSION data set.
*/
#ifndef ZYNCARTR_HIERARCHY_HIERARCHY_INPUT_H
#define ZYNCARTR_HIERARCHY_HIERARCHY_INPUT_H

#include "../entry/run_records.h"

int32_t read_hierarchy(hier_list *list, item_dict *dict, host_pool *pool);
int32_t read_dimension(host_ds *ds, var_ref *child, var_ref *parent, var_ref *level,
                       item_dict *dict, host_pool *pool);

#endif
