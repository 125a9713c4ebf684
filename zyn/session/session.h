/*
** A host session: the loaded module, the settings and libraries, and the runner that
** splits a program into steps and runs each through the module's proc_main. The command
** line (main.cpp) and the tests both drive the host through this class. One session
** exists at a time (session_mutex); creating one resets the settings and the log.
*/
#ifndef ZYN_SESSION_SESSION_H
#define ZYN_SESSION_SESSION_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "../../abi/end_codes.h"
#include "../../abi/host_api.h"

struct image_info;
struct loaded_entries;

namespace zyn {

using mcn_main_fn = void *(*)(host_ctx *, void *);
using linked_mcn_main_fn = image_info *(*)(host_ctx *, void *);

struct StepResult {
    std::string procedure;
    int end_code = 0;
};

/* Held by whoever runs a session in a process that may run several (the Python
   binding, a loaded rule set being loaded): the host keeps a session's state in
   process state. */
std::mutex &session_mutex();

/* The end code of a step the host could not run (no module, unknown procedure). */
inline constexpr int STEP_NOT_RUN = END_HOST_FAILED;

class Session {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    /* Loads the module library by path; throws std::runtime_error with a clear message. */
    void load_module(const std::string &path);
    /* Uses a module linked into this program (tests). */
    void use_module(mcn_main_fn entry);
    void use_module(linked_mcn_main_fn entry);

    /* Assigns a library to a folder; throws std::runtime_error when it does not exist. */
    void assign_library(const std::string &name, const std::string &folder);
    /* Sets a host setting; throws std::runtime_error for a value it cannot take. A
       value it ignores in part is set, with a warning logged when the program runs. */
    void set(const std::string &name, const std::string &value);
    void set_log(std::ostream *out);     /* default: standard error */

    /* Runs every step of the program; returns the results, one per step. Text outside
       any step is logged as an error and makes had_program_errors() true. A program
       may start with a UTF-8 byte order mark; one holding a NUL byte is refused whole
       (an error, no step run). */
    std::vector<StepResult> run_program(const std::string &program);
    bool had_program_errors() const;

    /* The loaded module's entries for a loaded rule set, or null (zyn/loaded). */
    const ::loaded_entries *loaded_entries() const;

    /* Runs `body` as module code inside a step context (task environment, pools,
       host_ctx, settings) so that module routines can be called directly. `program`
       gives the step's statements (its first step), or none when empty. Returns the end
       code when the body ended the procedure (proc_end), -1 when it returned. Objects
       with destructors inside `body` are not destroyed when the procedure ends. */
    int run_in_step(const std::function<void()> &body, const std::string &program = "");

    /* Exit status of zyn: 0 all steps 0, 1 the worst code was 4, 2 otherwise. */
    static int exit_status(const std::vector<StepResult> &results);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zyn

#endif
