/*
** A host session: the loaded module, the settings and libraries, and the runner that
** splits a program into steps and runs each through the module's proc_main. The command
** line (main.cpp) and the tests both drive the host through this class.
*/
#ifndef ZYN_CORE_SESSION_H
#define ZYN_CORE_SESSION_H

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "../../zyncartr/host/host_api.h"

namespace zyn {

using mcn_main_fn = void *(*)(host_ctx *, void *);

struct StepResult {
    std::string procedure;
    int end_code = 0;
};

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

    void assign_library(const std::string &name, const std::string &folder);
    void set(const std::string &name, const std::string &value);
    void set_log(std::ostream *out);     /* default: standard error */

    /* Runs every step of the program; returns the results, one per step. */
    std::vector<StepResult> run_program(const std::string &program);

    /* Exit status of zyn: 0 all steps 0, 1 the worst code was 4, 2 otherwise. */
    static int exit_status(const std::vector<StepResult> &results);
};

}  // namespace zyn

#endif
