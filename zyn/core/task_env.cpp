/*
** Named registration in the task environment: a module stores a pointer under a name
** of up to 8 characters (kind 1) and fetches it again (kind 2), which is how its exit
** routine finds the run's records. Registrations end with the step.
*/
#include "core_entries.h"
#include "step_context.h"

namespace zyn {

namespace {

constexpr int32_t k_kind_put = 1;
constexpr int32_t k_kind_get = 2;
constexpr int32_t k_name_max = 8;

/* The step whose task environment `task` is, or null. */
StepContext *step_of(host_task *task)
{
    StepContext *s = current_step();
    return s != nullptr && task == s->task() ? s : nullptr;
}

bool valid_name(const char *name, int32_t len) { return name != nullptr && len >= 1 && len <= k_name_max; }

}  // namespace

namespace entry {

int32_t task_put_named(host_task *task, int32_t kind, const char *name, int32_t name_len, void *ptr)
{
    try {
        StepContext *s = step_of(task);
        if (s == nullptr) return host_status("The task environment is not running.");
        if (kind != k_kind_put)
            return host_status("Task environment request of kind " + std::to_string(kind) +
                               " cannot store an object.");
        if (!valid_name(name, name_len))
            return host_status("Task environment names are 1 to 8 characters long.");
        s->named()[std::string(name, name_len)] = ptr;
        return 0;
    } catch (...) {
        return host_status("The task environment could not store the object.");
    }
}

int32_t task_get_named(host_task *task, int32_t kind, const char *name, int32_t name_len, void **out,
                       int32_t)
{
    try {
        if (out != nullptr) *out = nullptr;
        StepContext *s = step_of(task);
        if (s == nullptr) return host_status("The task environment is not running.");
        if (kind != k_kind_get)
            return host_status("Task environment request of kind " + std::to_string(kind) +
                               " cannot fetch an object.");
        if (!valid_name(name, name_len))
            return host_status("Task environment names are 1 to 8 characters long.");
        if (out == nullptr) return host_status("An object was fetched without a place for it.");
        auto it = s->named().find(std::string(name, name_len));
        if (it == s->named().end())
            return host_status("Task environment holds no object named '" + std::string(name, name_len) + "'.");
        *out = it->second;
        return 0;
    } catch (...) {
        return host_status("The task environment could not fetch the object.");
    }
}

}  // namespace entry

}  // namespace zyn
