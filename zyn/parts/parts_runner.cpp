/*
** parts_run (see parts.h), in three routines run in turn in the step's process:
** plan_parts (the places from the data set layer, each cut moved forward by the module
** to the first observation that surely begins a customer), fork_workers (one spool file
** per part and output, then one forked worker per part) and merge_workers. A worker
** reads only its part, scores it through the module, writes its rows to its spools and
** sends back its code, its counts, its log and the module's account of the part; then
** it ends without running a destructor (the step's writers and
** temporaries belong to the parent). The parent takes the workers in input order:
** their log lines, their accounts handed to the module, then their rows appended to
** the step's writers. The first part that failed, or a worker that did not report,
** ends the step; the other workers are killed and every worker is reaped.
*/
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../abi/end_codes.h"
#include "../core/fd_io.h"
#include "../core/host_core.h"
#include "../core/progress.h"
#include "../core/stop_signals.h"
#include "../dataset/dataset.h"
#include "../dataset/ds_parts.h"
#include "parts.h"

namespace zyn {

namespace {

constexpr int32_t k_failed = END_HOST_FAILED;
constexpr int32_t k_no_memory = END_NO_MEMORY;
constexpr int32_t k_candidates = 1024;
constexpr uint32_t k_report_magic = 0x5a505254;   /* "ZPRT" */

int32_t g_last_parts = 1;

/* The fixed head of what a worker sends back; then one row count per output, the
   log text and the module's account of the part. */
struct ReportHead {
    uint32_t magic;
    int32_t code;
    uint32_t outputs;
    uint32_t ended;           /* the part ended the procedure (proc_end) rather than returned */
    uint64_t log_bytes;
    uint64_t account_bytes;
    part_tally tally;         /* its account pointer is the worker's: not used here */
};

struct Report {
    int32_t code = 0;
    bool ended = false;
    part_tally tally{};
    std::vector<int64_t> rows;
    std::string log;
    std::string account;
};

std::string read_all(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

bool parse_report(const std::string &msg, size_t outputs, Report *r)
{
    ReportHead head;
    if (msg.size() < sizeof head) return false;
    std::memcpy(&head, msg.data(), sizeof head);
    size_t need = sizeof head + outputs * sizeof(int64_t) + head.log_bytes + head.account_bytes;
    if (head.magic != k_report_magic || head.outputs != outputs || msg.size() != need) return false;
    r->code = head.code;
    r->ended = head.ended != 0;
    r->tally = head.tally;
    r->rows.resize(outputs);
    if (outputs > 0) std::memcpy(r->rows.data(), msg.data() + sizeof head, outputs * sizeof(int64_t));
    r->log = msg.substr(sizeof head + outputs * sizeof(int64_t), head.log_bytes);
    r->account = msg.substr(sizeof head + outputs * sizeof(int64_t) + head.log_bytes);
    r->tally.account = nullptr;
    r->tally.account_bytes = 0;
    return true;
}

void add(part_tally *to, const part_tally &t)
{
    to->customers += t.customers;
    to->scored += t.scored;
    to->dropped += t.dropped;
    to->rows += t.rows;
    to->observed |= t.observed;
}

/* Calls into the module under a guard: proc_end there becomes ProcEnded here. */
struct ScoreCall {
    host_parts *parts;
    host_ds *data;
    int32_t part;
    part_tally *tally;
    int32_t result;
};
void call_score(void *arg)
{
    auto *c = static_cast<ScoreCall *>(arg);
    c->result = c->parts->score_part(c->parts->owner, c->data, c->part, c->tally);
}
struct FindCall {
    host_parts *parts;
    host_ds *data;
    int32_t result;
};
void call_find(void *arg)
{
    auto *c = static_cast<FindCall *>(arg);
    c->result = c->parts->find_start(c->parts->owner, c->data);
}

/* The first observation at or after `from` that surely begins a customer. */
bool find_start(host_ds *data, host_parts *parts, const RowPlace &from, const RowPlace &to, RowPlace *out)
{
    read_between(data, from, to, true);
    FindCall c{parts, data, 0};
    call_module_guarded(call_find, &c);
    return c.result == 1 && last_row_place(data, out);
}

/* The worker of one part; never returns. */
[[noreturn]] void run_worker(host_ds *data, host_parts *parts, int32_t part, const RowPlace &from,
                             const RowPlace &to, const std::vector<host_ds *> &outputs, const std::vector<int> &spools,
                             int report_fd)
{
    /* WORKERSTOP=K (testing): the worker of part K stops itself before it begins, for
       a test to kill it. */
    if (std::optional<std::string> stop = setting("WORKERSTOP"); stop && *stop == std::to_string(part + 1))
        ::raise(SIGSTOP);
    progress_use_slot(part + 1);
    std::string log;
    capture_log(&log);
    Report r;
    try {
        read_between(data, from, to, false);
        int32_t st = spool_outputs(outputs, spools);
        if (st != 0) {
            log_line(Level::error, status_text(st));
            r.code = k_failed;
        } else {
            ScoreCall c{parts, data, part, &r.tally, 0};
            try {
                call_module_guarded(call_score, &c);
                r.code = c.result;
            } catch (const ProcEnded &e) {
                r.code = e.code != 0 ? e.code : k_failed;
                r.ended = true;
            }
            /* a failed allocation of the host ends the step as memory exhausted */
            if (take_memory_exhausted() && r.ended && r.code != 0 && r.code != 4) r.code = k_no_memory;
            if (r.code == 0 && (st = finish_spools(outputs)) != 0) {
                log_line(Level::error, status_text(st));
                r.code = k_failed;
            }
        }
        for (host_ds *o : outputs) r.rows.push_back(spooled_rows(o));
    } catch (const std::exception &e) {
        try {
            log_line(Level::error, std::string("Scoring a part of the data failed: ") + e.what());
        } catch (...) {
        }
        r.code = k_failed;
        r.rows.assign(outputs.size(), 0);
    }
    capture_log(nullptr);
    /* The account is the module's memory, sent as it is (it can be megabytes). */
    const char *account = r.code == 0 ? static_cast<const char *>(r.tally.account) : nullptr;
    uint64_t account_bytes = account != nullptr && r.tally.account_bytes > 0 ? uint64_t(r.tally.account_bytes) : 0;
    ReportHead head{k_report_magic,       r.code,        uint32_t(outputs.size()), r.ended ? 1u : 0u,
                    uint64_t(log.size()), account_bytes, r.tally};
    std::string msg(reinterpret_cast<const char *>(&head), sizeof head);
    msg.append(reinterpret_cast<const char *>(r.rows.data()), r.rows.size() * sizeof(int64_t));
    msg += log;
    bool sent = write_fully(report_fd, msg.data(), msg.size()) && write_fully(report_fd, account, account_bytes);
    ::_exit(sent ? 0 : 3);
}

/* The workers of one step; whatever happens, none outlives it and no file is left. */
class Crew {
public:
    struct Worker {
        pid_t pid = -1;
        int report = -1;
        std::vector<int> spools;
    };
    std::vector<Worker> workers;

    ~Crew()
    {
        for (Worker &w : workers)
            if (w.pid > 0) ::kill(w.pid, SIGKILL);
        for (Worker &w : workers) {
            reap(w);
            close_fds(w);
        }
    }
    static int reap(Worker &w)
    {
        int status = 0;
        if (w.pid > 0) {
            /* Waited for without reaping, then reaped with the stop signals held: the
               handler never kills a process id that is no longer this worker's. */
            siginfo_t info;
            while (::waitid(P_PID, id_t(w.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
            StopSignalsHeld held;
            while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            untrack_worker(w.pid);
            w.pid = -1;
        }
        return status;
    }
    static void close_fds(Worker &w)
    {
        if (w.report >= 0) ::close(w.report);
        w.report = -1;
        for (int &fd : w.spools)
            if (fd >= 0) ::close(fd), fd = -1;
    }
};

std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char *name = ::strsignal(sig);
        return "was ended by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "ended with exit status " + std::to_string(WEXITSTATUS(status));
    return "ended without reporting";
}

/* Plan: where each part begins, then the end of the last; false when DATA= is not
   worth cutting into two parts or more. Each cut is a place the data set layer offers
   near an even share of the bytes, moved forward by the module to the first
   observation that surely begins a customer. DATA= is read between places only while
   a start is sought; it reads whole again when the plan is made. */
bool plan_parts(host_ds *data, host_parts *parts, int32_t threads, std::vector<RowPlace> *bounds)
{
    int64_t min_part = part_min_bytes();
    CutPlan plan;
    int32_t st = 0;
    /* A member that cannot be read is reported by the whole read that follows. */
    if (!plan_cuts(data, k_candidates, 2 * min_part, &plan, &st)) return false;
    int64_t bytes = plan.end.offset - plan.first.offset;
    int64_t n = std::min<int64_t>(threads, bytes / min_part);

    std::vector<RowPlace> &starts = *bounds;
    starts.assign(1, plan.first);
    size_t c = 0;
    for (int64_t j = 1; j < n; ++j) {
        int64_t target = plan.first.offset + bytes * j / n;
        while (c < plan.candidates.size() &&
               (plan.candidates[c].offset < target || plan.candidates[c].offset <= starts.back().offset))
            ++c;
        if (c == plan.candidates.size()) break;
        RowPlace s;
        /* No start found: the rest is one part (a failure in it is met there again). */
        if (!find_start(data, parts, plan.candidates[c], plan.end, &s)) break;
        if (s.offset > starts.back().offset && s.offset < plan.end.offset) starts.push_back(s);
    }
    read_whole(data);
    if (starts.size() < 2) return false;
    starts.push_back(plan.end);
    return true;
}

/* Fork: one spool file per part and output, then one worker per part, each reading
   DATA= between its two bounds; 0, or k_failed with an error line. */
int32_t fork_workers(host_ds *data, host_parts *parts, const std::vector<RowPlace> &bounds,
                     const std::vector<host_ds *> &outputs, Crew *crew)
{
    const size_t count = bounds.size() - 1;
    crew->workers.resize(count);
    for (Crew::Worker &w : crew->workers)
        for (host_ds *o : outputs) {
            std::string err;
            int fd = open_spool(o, &err);
            if (fd < 0) {
                log_line(Level::error, "The rows of " + dataset_display_name(o) +
                                           " cannot be written in parts: no spool file: " + err + ".");
                return k_failed;
            }
            w.spools.push_back(fd);
        }
    const pid_t parent = ::getpid();
    for (size_t k = 0; k < count; ++k) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            log_line(Level::error, std::string("The data cannot be scored in parts: ") + std::strerror(errno) + ".");
            return k_failed;
        }
        StopSignalsHeld held;
        pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            log_line(Level::error, std::string("The data cannot be scored in parts: ") + std::strerror(errno) + ".");
            return k_failed;
        }
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);   /* a worker does not outlive its step */
            if (::getppid() != parent) ::_exit(4);
            worker_takes_default_stop_signals();
            ::signal(SIGPIPE, SIG_IGN);
            ::close(fds[0]);
            for (size_t i = 0; i < k; ++i) ::close(crew->workers[i].report);
            run_worker(data, parts, int32_t(k), bounds[k], bounds[k + 1], outputs, crew->workers[k].spools, fds[1]);
        }
        ::close(fds[1]);
        track_worker(pid);
        crew->workers[k].pid = pid;
        crew->workers[k].report = fds[0];
    }
    return 0;
}

/* Merge: the workers in input order, each one's log lines, its account handed to the
   module and its rows appended to the step's writers; the sums in parts->total. The
   first part that failed, or a worker that did not report, ends the step. */
int32_t merge_workers(host_ds *data, host_parts *parts, const std::vector<host_ds *> &outputs, Crew *crew)
{
    const size_t count = crew->workers.size();
    part_tally total{};
    for (size_t k = 0; k < count; ++k) {
        Crew::Worker &w = crew->workers[k];
        std::string msg = read_all(w.report);
        int status = Crew::reap(w);
        Report r;
        if (!parse_report(msg, outputs.size(), &r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            log_line(Level::error, "The worker that scored part " + std::to_string(k + 1) + " of " +
                                       std::to_string(count) + " of " + dataset_display_name(data) + " " +
                                       how_it_ended(status) + ".");
            return k_failed;
        }
        log_text(r.log);
        /* A part that ended the procedure ends it here too, as the whole pass would have
           at that point (the workers are killed on the way out). */
        if (r.ended) throw ProcEnded{r.code};
        if (r.code != 0) return r.code;
        if (parts->merge_part != nullptr) {
            int32_t rc = parts->merge_part(parts->owner, int32_t(k), r.account.empty() ? nullptr : r.account.data(),
                                           int64_t(r.account.size()));
            if (rc != 0) return rc;
        }
        for (size_t i = 0; i < outputs.size(); ++i)
            if (int32_t st = append_spool(outputs[i], w.spools[i], r.rows[i]); st != 0) {
                log_line(Level::error, status_text(st));
                return k_failed;
            }
        Crew::close_fds(w);
        add(&total, r.tally);
    }
    parts->total = total;
    return 0;
}

int32_t run_parts(host_ds *data, host_parts *parts)
{
    g_last_parts = 1;
    if (parts == nullptr || parts->size < sizeof(host_parts) || parts->find_start == nullptr ||
        parts->score_part == nullptr)
        return PARTS_NOT_CUT;
    int32_t threads = step_threads();
    if (threads < 2) return PARTS_NOT_CUT;
    std::vector<host_ds *> outputs;
    if (!spoolable_outputs(&outputs)) return PARTS_NOT_CUT;
    std::vector<RowPlace> bounds;
    if (!plan_parts(data, parts, threads, &bounds)) return PARTS_NOT_CUT;
    g_last_parts = int32_t(bounds.size() - 1);
    Crew crew;   /* whatever happens below, no worker outlives the step */
    if (int32_t rc = fork_workers(data, parts, bounds, outputs, &crew); rc != 0) return rc;
    return merge_workers(data, parts, outputs, &crew);
}

}  // namespace

int32_t parts_of_last_step() { return g_last_parts; }

namespace entry {

int32_t parts_run(host_ds *data, host_parts *parts)
{
    int32_t result = PARTS_NOT_CUT;
    guard_service([&] {
        try {
            result = run_parts(data, parts);
        } catch (const ProcEnded &) {
            throw;
        } catch (const std::exception &e) {
            log_line(Level::error, std::string("Scoring the data in parts failed: ") + e.what());
            result = k_failed;
        }
    });
    return result;
}

}  // namespace entry

}  // namespace zyn
