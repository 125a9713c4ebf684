/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "work_arena.h"

int32_t work_setup(proc_options *, rule_set *) { return 0; }
int64_t arena_init(work_arena *, int64_t, float) { return 0; }
void arena_reset(work_arena *) {}
int64_t arena_grow(work_arena *, int64_t, float) { return 0; }
