/*
** The host's core services that every other part of the host uses: the status
** registry (statuses with the text log_rc writes), the log, the settings, the host's
** pools, the context of the step being run and the guards around calls into the
** module. The routine table handed to modules is assembled in services.cpp.
**
** The host runs one session at a time on one thread; the state behind these routines
** is process-wide and reset by every new Session.
*/
#ifndef ZYN_CORE_HOST_CORE_H
#define ZYN_CORE_HOST_CORE_H

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "../../abi/host_api.h"

namespace zyn {

/* Statuses. A failing status carries the text log_rc writes for it: what failed and
   where (data set, line, variable). host_status registers the text and returns a fresh
   failing status; status_text finds it again. */
int32_t host_status(std::string text);
std::string status_text(int32_t status);
/* The statuses of one step. While one lives, the statuses its thread registers belong to
   it, and their texts go when it ends (a number asked for later has the text of an
   unknown status). The step runner holds one around all of a step, its commit
   included; statuses registered outside any step stay. They nest: the innermost owns. */
class StepStatuses {
public:
    StepStatuses();
    ~StepStatuses();
    StepStatuses(const StepStatuses &) = delete;
    StepStatuses &operator=(const StepStatuses &) = delete;

private:
    friend int32_t host_status(std::string text);
    StepStatuses *outer_;                   /* the step this one is inside, or null   */
    std::vector<int32_t> numbers_;          /* what this step registered              */
};
/* How many status texts are held (tests: a long-lived process stays bounded). */
size_t status_text_count();
/* A failing status for a service that ran out of memory: also noted for the step, which
   then ends with the code of memory exhausted rather than that of a failed service. */
int32_t host_status_no_memory(std::string text) noexcept;
/* Notes for the step that a service ran out of memory (its message given otherwise). */
void note_memory_exhausted() noexcept;
/* Whether a service ran out of memory since the last call (the step runner asks). */
bool take_memory_exhausted() noexcept;
inline constexpr int32_t STATUS_EOD = HOST_STATUS_EOD;

/* The log. Levels match the message directives %1z .. %3z and %z. */
enum class Level { error = 1, warning = 2, note = 3, plain = 0 };
void log_line(Level level, std::string_view text);          /* one message, may hold \n */
void log_format(const char *fmt, va_list args);              /* a module's log_msg text  */
/* The text log_format writes for a message, every line ended by '\n'. */
std::string format_message(const char *fmt, va_list args);
/* Where the log goes; null: standard error. The stream must outlive its use. */
void set_log_sink(std::ostream *out);
/* Messages from now on are appended to *into instead of being written (a worker of a
   step in parts; null: written again). */
void capture_log(std::string *into);
/* Writes lines already formatted (a worker's captured log). */
void log_text(const std::string &lines);
/* The host's own message `number` of message set `set` (log_host_msg). */
std::string host_message_text(int32_t set, int32_t number);

/* Settings (--set NAME=VALUE); names without regard to case. Values are checked
   before they are set (zyn/session/setting_checks.h). */
std::optional<std::string> setting(std::string_view name);
void set_setting(std::string name, std::string value);
void clear_settings();
/* The value as a zero-terminated text, or null; valid until the setting changes. */
const char *setting_text(std::string_view name);

/* Host pools. The parser allocates its parse result from the step's pool. Pools live
   at most until the end of the step that created them. Allocations made through these
   host routines never take part in fault injection (FAILALLOC). */
host_pool *step_pool();
void *pool_alloc_bytes(host_pool *pool, int64_t size, int32_t flags);
bool pool_is_live(const host_pool *pool);
size_t live_pool_count();

/* The module-facing context of the current step (host_ctx of the running module). */
host_ctx *current_ctx();
/* The handle given to mcn_main as its second argument (component_create gets it back). */
const void *current_module_handle();

/* Calling into the module. When the module ends the step (proc_end) inside a call that
   the host made from its own code (a callback such as the parser's name callback),
   control comes back to the guard, which throws ProcEnded so that the host's frames
   unwind normally up to the step runner. */
struct ProcEnded {
    int32_t code;
};
void call_module_guarded(void (*fn)(void *), void *arg);

/* The proc_end routine of the table: hands the end code to the innermost guard. */
[[noreturn]] void end_procedure(int32_t code);

/* The body of a routine-table entry that calls back into the module. A ProcEnded that
   reaches it must not cross into the module's frames (the module has no unwind
   tables): the guard catches it and ends the procedure again from this frame, which
   jumps over the module's frames to the next guard. Use it as the whole body of the
   entry so that no object with a destructor lives in the entry's own frame; the body
   turns its other exceptions into statuses itself. */
template <class Body>
void guard_service(Body &&body)
{
    bool ended = false;
    int32_t code = 0;
    try {
        body();
    } catch (const ProcEnded &e) {
        ended = true;
        code = e.code;
    }
    if (ended) end_procedure(code);
}

}  // namespace zyn

#endif
