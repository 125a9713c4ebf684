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
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "../../abi/end_codes.h"
#include "../core/fd_io.h"
#include "../core/host_core.h"
#include "../core/progress.h"
#include "../core/stop_signals.h"
#include "../dataset/dataset.h"
#include "../dataset/ds_parts.h"
#include "parts.h"
#include "../core/parts_trace.h"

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
    std::string sent;                      /* all the worker sent: the account is in it */
    size_t account_at = 0, account_bytes = 0;
    const char *account() const { return account_bytes > 0 ? sent.data() + account_at : nullptr; }
};

/* The bytes a report of `msg`'s head says it has; 0 while the head is not all there. */
size_t report_bytes(const std::string &msg, size_t outputs)
{
    ReportHead head;
    if (msg.size() < sizeof head) return 0;
    std::memcpy(&head, msg.data(), sizeof head);
    if (head.log_bytes > (uint64_t(1) << 40) || head.account_bytes > (uint64_t(1) << 40)) return 0;
    return sizeof head + outputs * sizeof(int64_t) + size_t(head.log_bytes + head.account_bytes);
}

bool parse_report(std::string &&msg, size_t outputs, Report *r)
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
    r->account_at = sizeof head + outputs * sizeof(int64_t) + head.log_bytes;
    r->account_bytes = head.account_bytes;
    r->sent = std::move(msg);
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
    parts_trace("worker-start", part);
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
                parts_trace("worker-scored", part);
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
    parts_trace("worker-sent", part);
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
    parts_trace("plan-begin");
    if (!plan_cuts(data, k_candidates, 2 * min_part, &plan, &st)) return false;
    parts_trace("plan-cuts");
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
    parts_trace("plan-starts");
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
    parts_trace("forked");
    return 0;
}

/* What the step's process has of one worker's report while the workers run. */
struct Gathered {
    std::string msg;
    bool done = false;     /* the worker closed its pipe: msg was all it sent */
    bool parsed = false;   /* msg was a whole report, now in r */
    bool sound = false;    /* ... of a part that scored (code 0) */
    Report r;
};

/* Reads every worker's report as it comes, from all pipes at once, so that no worker
   waits for the step's process to take the workers before it. Returns when every part
   up to and including the first one that did not score is in (`on_settled` is called
   for each part, in input order, as soon as it and all before it are in and sound);
   the number of parts settled sound. */
template <class OnSettled>
size_t gather_reports(Crew *crew, size_t outputs, std::vector<Gathered> *gathered, OnSettled &&on_settled)
{
    const size_t count = crew->workers.size();
    std::vector<Gathered> &g = *gathered;
    g.assign(count, Gathered{});
    size_t settled = 0;
    std::vector<pollfd> fds;
    std::vector<size_t> of;
    char buf[65536];
    for (;;) {
        while (settled < count && g[settled].done && g[settled].sound) on_settled(settled++);
        if (settled == count || g[settled].done) return settled;
        fds.clear();
        of.clear();
        for (size_t k = settled; k < count; ++k)
            if (!g[k].done) fds.push_back({crew->workers[k].report, POLLIN, 0}), of.push_back(k);
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("waiting for the workers: ") + std::strerror(errno));
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Gathered &w = g[of[i]];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) {
                bool had_head = w.msg.size() >= sizeof(ReportHead);
                w.msg.append(buf, size_t(n));
                /* room for the whole report at once, the account being most of it */
                if (!had_head && w.msg.size() >= sizeof(ReportHead)) w.msg.reserve(report_bytes(w.msg, outputs));
                continue;
            }
            w.done = true;
            w.parsed = parse_report(std::move(w.msg), outputs, &w.r);
            w.sound = w.parsed && w.r.code == 0 && !w.r.ended;
        }
    }
}

/* The copies of the parts' spools into the outputs that take them at their places, in
   input order by one thread of the step's process (writes into one file do not go
   faster side by side), each part's as soon as the parts before it are in, while the
   step's thread goes on with the accounts. A spool copied is emptied at once, so that
   its pages are let go there too. Joined before this goes. */
class Placing {
public:
    explicit Placing(const std::vector<host_ds *> &outputs) : outputs_(outputs)
    {
        for (host_ds *o : outputs) {
            Output p;
            p.fd = begin_placing(o, &p.at);
            any_ |= p.fd >= 0;
            out_.push_back(p);
        }
    }
    ~Placing() { stop(); }

    /* The copier ends (what it has not begun is given up): the spools may be closed. */
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool placed(size_t i) const { return out_[i].fd >= 0; }

    /* Part k's spools go at the ends of those before it. */
    void start(size_t k, const std::vector<int> &spools)
    {
        if (!any_) return;
        Job job;
        job.part = k;
        for (size_t i = 0; i < out_.size(); ++i) {
            Piece p;
            if (placed(i)) {
                p.from = spools[i];
                p.bytes = spool_bytes(spools[i]);
                if (p.bytes < 0) p.error = errno, p.bytes = 0;
                p.to = out_[i].fd;
                p.at = out_[i].at + out_[i].bytes;
                out_[i].bytes += p.bytes;
            }
            job.pieces.push_back(p);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
        if (!thread_.joinable()) {
            /* The copier takes no signal: the stop signals are the step's thread's. */
            sigset_t all, old;
            ::sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, &old);
            try {
                thread_ = std::thread([this] { copy_all(); });
            } catch (...) {
                ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
                throw;
            }
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
    }

    /* Waits for part k's copies: 0, or the errno of output i's copy that failed. */
    int finish(size_t k, size_t i)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (Job &j : jobs_)
            if (j.part == k) {
                done_.wait(lock, [&] { return j.copied; });
                return j.pieces[i].error;
            }
        return 0;
    }

    /* After every part: the placed outputs take their bytes and rows. */
    int32_t end(const std::vector<int64_t> &rows, size_t i) { return end_placing(outputs_[i], out_[i].bytes, rows[i], 0); }
    int32_t fail(size_t i, int error) { return end_placing(outputs_[i], 0, 0, error); }

private:
    struct Output {
        int fd = -1;
        int64_t at = 0, bytes = 0;
    };
    struct Piece {
        int from = -1, to = -1;
        int64_t bytes = 0, at = 0;
        int error = 0;
    };
    struct Job {
        size_t part = 0;
        std::vector<Piece> pieces;   /* per output */
        bool copied = false;
    };

    void copy_all()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (size_t next = 0;; ++next) {
            wake_.wait(lock, [&] { return closing_ || next < jobs_.size(); });
            if (closing_) return;   /* the step is over: what is left is not needed */
            Job &j = jobs_[next];
            lock.unlock();
            parts_trace("copy-begin", long(j.part));
            for (Piece &p : j.pieces) {
                if (p.from < 0 || p.error != 0) continue;
                p.error = place_spool(p.from, p.bytes, p.to, p.at);
                if (p.error == 0) (void)::ftruncate(p.from, 0);   /* its pages go now */
            }
            parts_trace("copy-end", long(j.part));
            lock.lock();
            j.copied = true;
            done_.notify_all();
        }
    }

    const std::vector<host_ds *> &outputs_;
    std::vector<Output> out_;
    bool any_ = false;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job> jobs_;   /* a job the copier works on stays where it is as jobs come */
    bool closing_ = false;
    std::thread thread_;
};

/* Merge: the workers' reports gathered as they come (each part's spools copied into
   the outputs that take them as soon as its place is known), then in input order each
   one's log lines, its account handed to the module and its rows appended to the
   step's writers; the sums in parts->total. The first part that failed, or a worker
   that did not report, ends the step. */
int32_t merge_workers(host_ds *data, host_parts *parts, const std::vector<host_ds *> &outputs, Crew *crew)
{
    const size_t count = crew->workers.size();
    Placing placing(outputs);
    /* While the workers score, the pages of the files OUT= replaces are let go of (by a
       thread: dropping many takes a while), which the commit would otherwise wait for. */
    std::thread letting_go;
    if (std::vector<std::string> old = replaced_files(data, outputs); !old.empty()) {
        sigset_t all, mask;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &mask);
        try {
            letting_go = std::thread([old] { let_go_of_files(old); });
        } catch (const std::system_error &) {
        }
        ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
    struct Joined {
        std::thread &t;
        ~Joined()
        {
            if (t.joinable()) t.join();
        }
    } joined{letting_go};
    std::vector<Gathered> g;
    size_t sound = gather_reports(crew, outputs.size(), &g,
                                  [&](size_t k) { placing.start(k, crew->workers[k].spools); });
    parts_trace("gathered");
    /* Every part scored: the module may make room for all accounts at once. */
    if (sound == count && parts->size >= sizeof(host_parts) && parts->merge_expect != nullptr) {
        int64_t bytes = 0;
        for (const Gathered &w : g) bytes += int64_t(w.r.account_bytes);
        parts->merge_expect(parts->owner, bytes);
    }
    part_tally total{};
    std::vector<int64_t> rows(outputs.size(), 0);
    for (size_t k = 0; k < count; ++k) {
        Crew::Worker &w = crew->workers[k];
        int status = Crew::reap(w);
        Report &r = g[k].r;
        if (!g[k].parsed || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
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
            int32_t rc = parts->merge_part(parts->owner, int32_t(k), r.account(), int64_t(r.account_bytes));
            if (rc != 0) return rc;
        }
        std::string().swap(r.sent);   /* the account is replayed: its memory goes */
        parts_trace("merge-replayed", long(k));
        for (size_t i = 0; i < outputs.size(); ++i) {
            int32_t st = 0;
            if (!placing.placed(i)) st = append_spool(outputs[i], w.spools[i], r.rows[i]);
            else if (int error = placing.finish(k, i); error != 0) st = placing.fail(i, error);
            if (st != 0) {
                log_line(Level::error, status_text(st));
                return k_failed;
            }
            rows[i] += r.rows[i];
        }
        parts_trace("merge-appended", long(k));
        add(&total, r.tally);
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        if (placing.placed(i))
            if (int32_t st = placing.end(rows, i); st != 0) {
                log_line(Level::error, status_text(st));
                return k_failed;
            }
    placing.stop();
    for (Crew::Worker &w : crew->workers) Crew::close_fds(w);
    parts->total = total;
    return 0;
}

int32_t run_parts(host_ds *data, host_parts *parts)
{
    g_last_parts = 1;
    parts_trace("parts-run");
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
    int32_t rc = merge_workers(data, parts, outputs, &crew);
    parts_trace("merged");
    return rc;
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
