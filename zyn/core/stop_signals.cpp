/*
** The handler of the stop signals and its tables, and the stop poll of an embedding
** program (see stop_signals.h).
*/
#include "stop_signals.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "progress.h"

namespace zyn {

namespace {

constexpr int k_stop_signals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int k_temp_slots = 64;     /* a step has a few outputs, each two or three temporaries */
constexpr int k_worker_slots = MAX_THREADS;

std::atomic<char *> g_temps[k_temp_slots];
std::atomic<pid_t> g_workers[k_worker_slots];
std::atomic<bool> g_caught{false};
std::atomic<bool> g_replaced{false};
pid_t g_owner = 0;

sigset_t stop_set()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : k_stop_signals) sigaddset(&s, sig);
    return s;
}

void say(const char *text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

extern "C" void on_stop_signal(int sig)
{
    if (::getpid() != g_owner) {
        /* a worker forked before it could drop the handler: it just dies */
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    for (auto &w : g_workers)
        if (pid_t pid = w.load(); pid > 0) ::kill(pid, SIGKILL);
    for (auto &w : g_workers)
        if (pid_t pid = w.load(); pid > 0)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    for (auto &t : g_temps)
        if (char *path = t.load()) ::unlink(path);
    char number[12];
    int n = 0;
    for (int v = sig; v > 0 && n < 11; v /= 10) number[n++] = char('0' + v % 10);
    char text[12];
    for (int i = 0; i < n; ++i) text[i] = number[n - 1 - i];
    text[n] = '\0';
    progress_pause();   /* the line on a terminal goes first: it only blocks a signal and writes */
    say("zyn: stopped by signal ");
    say(text);
    say(g_replaced.load() ? " after the step's OUT= data sets were put in place.\n"
                          : "; OUT= data sets were not replaced.\n");
    ::_exit(128 + sig);
}

}  // namespace

void catch_stop_signals()
{
    g_owner = ::getpid();
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_mask = stop_set();
    for (int sig : k_stop_signals) {
        struct sigaction old {};
        /* a signal ignored by whoever started zyn (nohup) stays ignored */
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
    g_caught = true;
}

StopSignalsHeld::StopSignalsHeld()
{
    if (!g_caught.load()) return;
    sigset_t s = stop_set();
    held_ = ::pthread_sigmask(SIG_BLOCK, &s, &old_) == 0;
}

StopSignalsHeld::~StopSignalsHeld()
{
    if (held_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int track_temporary(const char *path)
{
    if (!g_caught.load()) return -1;
    for (int i = 0; i < k_temp_slots; ++i)
        if (g_temps[i].load() == nullptr) {
            g_temps[i] = ::strdup(path);
            return g_temps[i].load() ? i : -1;
        }
    return -1;
}

void untrack_temporary(int slot)
{
    if (slot < 0 || slot >= k_temp_slots) return;
    std::free(g_temps[slot].exchange(nullptr));
}

void track_worker(pid_t pid)
{
    if (!g_caught.load()) return;
    for (auto &w : g_workers)
        if (w.load() == 0) {
            w = pid;
            return;
        }
}

void untrack_worker(pid_t pid)
{
    for (auto &w : g_workers)
        if (w.load() == pid) w = 0;
}

void worker_takes_default_stop_signals()
{
    if (!g_caught.load()) return;
    for (auto &w : g_workers) w = 0;
    for (auto &t : g_temps) t = nullptr;   /* the parent's to remove, not this process's */
    for (int sig : k_stop_signals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == on_stop_signal) ::signal(sig, SIG_DFL);
    }
    sigset_t s = stop_set();
    ::pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

void note_outputs_replaced(bool replaced) { g_replaced = replaced; }

namespace {

struct StopPollState {
    StopPoll poll = nullptr;
    void *arg = nullptr;
    pid_t owner = 0;           /* a forked worker never asks the embedding program */
    int64_t asked_ms = -1;     /* when the poll was last asked (monotonic), -1 never */
};

StopPollState g_poll;

int64_t monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void set_stop_poll(StopPoll poll, void *arg)
{
    g_poll.poll = poll;
    g_poll.arg = arg;
    g_poll.owner = ::getpid();
    g_poll.asked_ms = -1;
    detail::g_stop_requested = false;
}

bool poll_stop(bool now)
{
    if (g_poll.poll == nullptr || stop_requested()) return stop_requested();
    int64_t t = monotonic_ms();
    if (!now && g_poll.asked_ms >= 0 && t - g_poll.asked_ms < k_stop_poll_ms) return false;
    if (::getpid() != g_poll.owner) return false;
    g_poll.asked_ms = t;
    if (g_poll.poll(g_poll.arg)) detail::g_stop_requested = true;
    return stop_requested();
}

namespace detail {
std::atomic<bool> g_stop_requested{false};
}

}  // namespace zyn
