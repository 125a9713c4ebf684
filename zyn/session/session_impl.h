/*
** The inside of a Session, shared by session.cpp (module and settings) and
** step_runner.cpp (running steps).
*/
#ifndef ZYN_SESSION_SESSION_IMPL_H
#define ZYN_SESSION_SESSION_IMPL_H

#include <string>
#include <vector>

#include "../parser/parser.h"
#include "loader.h"
#include "session.h"

namespace zyn {

/* The procedure the module zyncartr adds to the statement language. */
inline constexpr const char *MODULE_PROCEDURE = "CARTREC";

struct Session::Impl {
    host_ctx ctx{};                  /* handed to mcn_main; lives as long as the session */
    ModuleHandle handle;
    void *library = nullptr;         /* dlopen handle of a loaded module                 */
    proc_main_fn proc_main = nullptr;
    const ::loaded_entries *loaded = nullptr;   /* the module's loaded-rules entries, or null */
    bool program_errors = false;
    std::vector<std::string> setting_warnings;   /* logged when the program starts        */

    /* Runs one step and writes its closing note. */
    StepResult run_step(const StepText &step);
};

}  // namespace zyn

#endif
