/*
** Scoring DATA= in parts at once. The host cuts DATA= and runs the parts in workers of
** its own (host_parts in abi/host_api.h); the module only reads and scores a part as
** it would the whole data set, finds where a customer surely begins, and writes the
** closing note from the parts' counts added up.
*/
#ifndef ZYNCARTR_SCORING_PARTS_H
#define ZYNCARTR_SCORING_PARTS_H

#include "../run_records.h"

/* The last step of a run: DATA= scored in parts when the host cuts it, else whole by
   read_baskets. Returns the end code. */
int32_t score_data(proc_options *opt, rule_set *rs);

#endif
