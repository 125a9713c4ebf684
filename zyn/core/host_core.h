/*
** The host's core services that every other part of the host uses: the status
** registry (statuses with the text log_rc writes), the log, the settings and the
** host's pools. The routine table handed to modules is assembled in services.cpp.
*/
#ifndef ZYN_CORE_HOST_CORE_H
#define ZYN_CORE_HOST_CORE_H

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../../zyncartr/host/host_api.h"

namespace zyn {

/* Statuses. A failing status carries the text log_rc writes for it: what failed and
   where (data set, line, variable). host_status registers the text and returns a fresh
   failing status; status_text finds it again. */
int32_t host_status(std::string text);
std::string status_text(int32_t status);
inline constexpr int32_t STATUS_EOD = HOST_STATUS_EOD;

/* The log. Levels match the message directives %1z .. %3z and %z. */
enum class Level { error = 1, warning = 2, note = 3, plain = 0 };
void log_line(Level level, std::string_view text);          /* one message, may hold \n */
void log_format(const char *fmt, va_list args);              /* a module's log_msg text  */

/* Settings (--set NAME=VALUE); names without regard to case. */
std::optional<std::string> setting(std::string_view name);
void set_setting(std::string name, std::string value);

/* Host pools. The parser allocates its parse result from the step's pool. */
host_pool *step_pool();
void *pool_alloc_bytes(host_pool *pool, int64_t size, int32_t flags);

/* The module-facing context of the current step (host_ctx of the running module). */
host_ctx *current_ctx();

/* Calling into the module. When the module ends the step (proc_end) inside a call that
   the host made from its own code (a callback such as the parser's name callback),
   control comes back to the guard, which throws ProcEnded so that the host's frames
   unwind normally up to the step runner. */
struct ProcEnded {
    int32_t code;
};
void call_module_guarded(void (*fn)(void *), void *arg);

}  // namespace zyn

#endif
