/*
** Transactions and baskets: one sequential pass over DATA=, cut into baskets of
** adjacent observations with equal ID values, each valid basket handed to the
** registered per-basket scorer.
*/
#ifndef ZYNCARTR_SCORING_BASKET_H
#define ZYNCARTR_SCORING_BASKET_H

#include "../entry/run_records.h"

struct basket {
    int32_t item_count;      /* number of entries                                       */
    const uint8_t *id_values;/* the basket's ID values, each at its var_ref length      */
    int32_t *item_numbers;   /* item_no of each entry                                   */
    double *times;           /* SEQUENCE value of each entry; null without SEQUENCE     */
    seq_context *seq;        /* set by the sequence scorer                              */
};

int32_t read_baskets(host_ds *data_ds, int32_t id_count, var_ref *id_vars, var_ref *target_var,
                     var_ref *sequence_var, item_dict *dict, int32_t max_size, int32_t min_size,
                     scorer_hook *scorer, host_pool *pool, int32_t id_nomiss,
                     int32_t target_nomiss);
int32_t ids_all_missing(const uint8_t *values, const var_ref *id_vars, int32_t id_count);

#endif
