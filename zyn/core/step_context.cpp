/*
** The step context (see step_context.h) and the session's binding of host_ctx.
*/
#include "step_context.h"
#include "pools.h"

namespace zyn {

namespace {

host_ctx *g_ctx = nullptr;
const void *g_module_handle = nullptr;
StepContext *g_step = nullptr;

}  // namespace

void bind_context(host_ctx *ctx, const void *module_handle)
{
    g_ctx = ctx;
    g_module_handle = module_handle;
}

host_ctx *current_ctx() { return g_ctx; }

const void *current_module_handle() { return g_module_handle; }

StepContext *current_step() { return g_step; }

StepContext::StepContext(host_ctx &ctx) : ctx_(ctx)
{
    /* Every step starts from nothing: no pool of an earlier step survives. */
    release_all_pools();
    reset_fault_plan();
    task_.size = sizeof(host_task);
    task_.task_pool = make_pool("task");
    step_.size = sizeof(host_step);
    ctx_.task = &task_;
    ctx_.pool = make_pool("host context");
    ctx_.pool2 = make_pool("host context names");
    ctx_.step = &step_;
    g_step = this;
}

StepContext::~StepContext()
{
    g_step = nullptr;
    ctx_.task = nullptr;
    ctx_.pool = nullptr;
    ctx_.pool2 = nullptr;
    ctx_.step = nullptr;
    release_all_pools();
}

}  // namespace zyn
