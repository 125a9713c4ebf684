/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "basket.h"

int32_t read_baskets(host_ds *, int32_t, var_ref *, var_ref *, var_ref *, item_dict *, int32_t, int32_t, scorer_hook *, host_pool *, int32_t, int32_t) { return 4; }
int32_t ids_all_missing(const uint8_t *, const var_ref *, int32_t) { return 0; }
