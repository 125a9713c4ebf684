/*
** Killing a worker of a zyn run from outside: the run is started with WORKERSTOP=K, the
** worker of part K stops itself at its start, and the test finds it among the run's
** children (state T) and kills it, as a crash or the OOM killer would.
*/
#ifndef TESTS_SUPPORT_STOPPED_WORKER_H
#define TESTS_SUPPORT_STOPPED_WORKER_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zyn::test {

/* The stopped child of `parent`, waited for up to 5 s; -1 when none stopped. */
inline pid_t stopped_child(pid_t parent)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream kids("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        for (pid_t k; kids >> k;) {
            std::ifstream stat("/proc/" + std::to_string(k) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            size_t close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return k;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

/* What became of a run whose stopped worker was to be killed. */
struct KilledRun {
    pid_t pid = -1;          /* the run                                                 */
    pid_t victim = -1;       /* its stopped worker; -1 when none stopped (the run is   */
                             /* then killed itself, so that nothing is left behind)    */
    bool killed = false;     /* the worker was sent SIGKILL                            */
    pid_t waited = -1;       /* what waitpid gave for the run                          */
    int status = 0;          /* the run's wait status                                  */
};

/* Runs the program `zyn` with `args` (WORKERSTOP= among them), kills the worker that
   stops itself, as a crash or the OOM killer would, and waits for the run. */
inline KilledRun run_killing_stopped_worker(const std::string &zyn, const std::vector<std::string> &args)
{
    std::vector<char *> argv{const_cast<char *>("zyn")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    KilledRun r;
    r.pid = fork();
    if (r.pid == 0) {
        execv(zyn.c_str(), argv.data());
        _exit(127);
    }
    r.victim = stopped_child(r.pid);
    if (r.victim > 0) r.killed = kill(r.victim, SIGKILL) == 0;
    else kill(r.pid, SIGKILL);
    r.waited = waitpid(r.pid, &r.status, 0);
    return r;
}

}  // namespace zyn::test

#endif
