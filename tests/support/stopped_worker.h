/*
** Killing a worker of a zyn run from outside: the run is started with WORKERSTOP=K, the
** worker of part K stops itself at its start, and the test finds it among the run's
** children (state T) and kills it, as a crash or the OOM killer would.
*/
#ifndef TESTS_SUPPORT_STOPPED_WORKER_H
#define TESTS_SUPPORT_STOPPED_WORKER_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

}  // namespace zyn::test

#endif
