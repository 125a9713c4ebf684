/*
** Assembly of the routine table: the core's own entries (run control, log, pools,
** settings, text), then the entries of the data set layer and of the statement parser,
** each filled by its owner. Also the constant fields of host_ctx.
*/
#include <limits>

#include "../dataset/dataset.h"
#include "../parser/parser.h"
#include "../parts/parts.h"
#include "../core/core_entries.h"
#include "services.h"
#include "../core/text_tables.h"

namespace zyn {

namespace {

host_services build_table()
{
    host_services s{};
    s.size = sizeof(host_services);
    s.version = HOST_API_VERSION;

    s.proc_end = entry::proc_end;
    s.task_put_named = entry::task_put_named;
    s.task_get_named = entry::task_get_named;

    s.log_msg = entry::log_msg;
    s.log_rc = entry::log_rc;
    s.log_host_msg = entry::log_host_msg;

    s.pool_create = entry::pool_create;
    s.pool_create_in_task = entry::pool_create_in_task;
    s.pool_alloc = entry::pool_alloc;
    s.pool_free = entry::pool_free;
    s.pool_alloc_block = entry::pool_alloc_block;
    s.pool_destroy = entry::pool_destroy;
    s.mem_avail_kb = entry::mem_avail_kb;

    s.text_upcase = entry::text_upcase;
    s.option_text = entry::option_text;

    fill_dataset_services(s);
    fill_parser_services(s);
    s.parts_run = entry::parts_run;
    return s;
}

}  // namespace

host_services &service_table()
{
    static host_services table = build_table();
    return table;
}

void init_host_ctx(host_ctx &ctx)
{
    ctx = host_ctx{};
    ctx.size = sizeof(host_ctx);
    ctx.version = HOST_API_VERSION;
    ctx.svc = &service_table();
    ctx.upcase_table = upcase_table();
    ctx.multibyte = 0;
    /* A quiet NaN: all eleven exponent bits set, as the module tests for. */
    ctx.missing = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace zyn
