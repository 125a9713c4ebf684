/*
** The context of the step being run: the task environment with its task pool and
** named objects, the host context's two pools and the host's step record. Creating a
** StepContext fills the session's host_ctx for the module; destroying it releases
** every pool of the step and clears the fields again.
*/
#ifndef ZYN_CORE_STEP_CONTEXT_H
#define ZYN_CORE_STEP_CONTEXT_H

#include <map>
#include <string>

#include "host_core.h"

namespace zyn {

/* The session's host_ctx and module handle, seen by current_ctx(); null when none. */
void bind_context(host_ctx *ctx, const void *module_handle);

class StepContext {
public:
    explicit StepContext(host_ctx &ctx);
    ~StepContext();
    StepContext(const StepContext &) = delete;
    StepContext &operator=(const StepContext &) = delete;

    host_task *task() { return &task_; }
    std::map<std::string, void *> &named() { return named_; }

private:
    host_ctx &ctx_;
    host_task task_{};                      /* what the module reads               */
    host_step step_{};
    std::map<std::string, void *> named_;   /* task_put_named registrations        */
};

/* The step being run, or null between steps. */
StepContext *current_step();

}  // namespace zyn

#endif
