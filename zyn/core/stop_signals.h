/*
** What a zyn run does when it is told to stop (SIGTERM, SIGINT, SIGHUP) in the middle of
** a step: the step's temporary files are removed, its workers are killed and reaped, the
** OUT= data sets stay as they were, one line goes to standard error, and the process
** exits with 128 + the signal's number. The handler only unlinks, kills, waits and
** writes, so what it needs is kept ready beforehand: the temporaries' paths as C strings
** and the workers' process ids, in fixed tables. The tables change, and a commit runs,
** with these signals held back, so the handler never sees a half-made entry or a commit
** half done.
**
** A program that embeds the host keeps its signals; it gives the host a poll instead,
** and a step it stops ends as a failed one (below).
*/
#ifndef ZYN_CORE_STOP_SIGNALS_H
#define ZYN_CORE_STOP_SIGNALS_H

#include <atomic>
#include <csignal>
#include <cstdint>
#include <sys/types.h>

namespace zyn {

/* Installs the handler (the command line does; an embedding program keeps its own
   signals, and then nothing here holds or handles anything). */
void catch_stop_signals();

/* Holds the stop signals back while it lives (no-op unless they are caught). */
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld &) = delete;
    StopSignalsHeld &operator=(const StopSignalsHeld &) = delete;

private:
    bool held_ = false;
    sigset_t old_{};
};

/* A temporary file the handler removes; the slot, or -1 when the table is full (the
   next writer of the member sweeps it up then). Call with the signals held. */
int track_temporary(const char *path);
void untrack_temporary(int slot);

/* The most workers a step runs at once: the bound of the THREADS setting, and the size
   of the handler's table of workers, so that every worker of a step is in it. */
inline constexpr int32_t MAX_THREADS = 256;

/* A worker process the handler kills and reaps. Call with the signals held. */
void track_worker(pid_t pid);
void untrack_worker(pid_t pid);

/* In a forked worker: the stop signals kill it plainly, and are no longer held. */
void worker_takes_default_stop_signals();

/* The step's outputs were put in place (or the next step begins: not yet). */
void note_outputs_replaced(bool replaced);

/* An embedding program keeps its own signals and says itself when to stop (Python
   runs its signal handlers): `poll` is asked now and then while a step moves rows (at
   most every k_stop_poll_ms, from the reports of progress and every k_stop_poll_rows
   rows of a memory table) and once more before a step commits. Once it has answered
   true, every later row read or written fails with k_stopped_text, the step commits
   nothing and no further step of the program runs, until the poll is set again. Null:
   no poll, and nothing stops (the command line). */
using StopPoll = bool (*)(void *arg);
inline constexpr int k_stop_poll_ms = 20;
inline constexpr int64_t k_stop_poll_rows = 65536;   /* a power of 2 */
inline constexpr const char *k_stopped_text = "The step was stopped before its end; its OUT= data sets were not replaced.";
void set_stop_poll(StopPoll poll, void *arg);
/* Asks the poll when k_stop_poll_ms have passed since it was last asked (`now`: at
   once); true when the step is to stop. Cheap when no poll is set. */
bool poll_stop(bool now = false);
/* True once the poll has said stop (no asking; read for every row). */
namespace detail {
extern std::atomic<bool> g_stop_requested;
}
inline bool stop_requested() { return detail::g_stop_requested.load(std::memory_order_relaxed); }

}  // namespace zyn

#endif
