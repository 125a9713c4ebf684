/*
** The routine-table entries implemented by the host core, declared once so that
** services.cpp can assemble the table. Every entry is called by module code: none may
** throw, each turns its failures into statuses or null results.
*/
#ifndef ZYN_CORE_CORE_ENTRIES_H
#define ZYN_CORE_CORE_ENTRIES_H

#include "../../abi/host_api.h"

namespace zyn::entry {

/* run control (module_guard.cpp, task_env.cpp) */
void proc_end(int32_t code, int32_t unused_zero);
int32_t task_put_named(host_task *task, int32_t kind, const char *name, int32_t name_len, void *object);
int32_t task_get_named(host_task *task, int32_t kind, const char *name, int32_t name_len, void **out_object,
                       int32_t unused_zero);

/* log (log.cpp) */
void log_msg(const char *fmt, ...);
void log_rc(int32_t unused_zero, int32_t status);
void log_host_msg(int32_t set, int32_t number);

/* pools (pools.cpp) */
int32_t pool_create(host_pool **out, int64_t initial, int64_t increment, int32_t flags, int32_t unused_one);
int32_t pool_create_in_task(host_pool **out, int64_t initial, int64_t increment, int32_t flags,
                            host_task *task);
void *pool_alloc(host_pool *pool, int64_t size, int32_t flags);
void pool_free(host_pool *pool, void *mem, int64_t size, int32_t flags);
void *pool_alloc_block(host_pool *pool, int64_t size, int32_t flags);
void pool_destroy(host_pool *pool);
int32_t mem_avail_kb(int64_t *out_kb, int32_t unused_zero);

/* settings and text (settings.cpp, text.cpp) */
void text_upcase(char *text, int32_t len);
const char *option_text(const char *name);

}  // namespace zyn::entry

#endif
