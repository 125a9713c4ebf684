/*
** The progress line (see progress.h). SIGALRM draws it: the handler reads the shared
** counters and writes one line with write(2), formatting by hand (nothing else is safe
** in a handler). The log blocks the signal while it takes the line away and writes.
*/
#include "progress.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "stop_signals.h"

namespace zyn {

namespace {

constexpr int k_slots = 258;   /* the step's process and up to 256 workers, and a spare */

struct Slot {
    std::atomic<int64_t> total, read, rows;
};

Slot *g_slots = nullptr;
int g_slot = 0;
bool g_allowed = false;
volatile sig_atomic_t g_shown = 0;
double g_start = 0;

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

Slot *slots()
{
    if (g_slots == nullptr) {
        void *p = mmap(nullptr, sizeof(Slot) * k_slots, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        g_slots = static_cast<Slot *>(p);
    }
    return g_slots;
}

/* Appends the decimal digits of v (with one decimal when tenths) to b. */
char *put_number(char *b, int64_t v, bool tenths)
{
    char d[32];
    int n = 0;
    int64_t whole = tenths ? v / 10 : v;
    do {
        d[n++] = char('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    while (n > 0) *b++ = d[--n];
    if (tenths) {
        *b++ = '.';
        *b++ = char('0' + v % 10);
    }
    return b;
}

char *put_text(char *b, const char *t)
{
    while (*t) *b++ = *t++;
    return b;
}

void draw(int)
{
    Slot *s = g_slots;
    if (s == nullptr) return;
    int64_t total = 0, read = 0, rows = 0;
    for (int i = 0; i < k_slots; ++i) {
        total += s[i].total.load(std::memory_order_relaxed);
        read += s[i].read.load(std::memory_order_relaxed);
        rows += s[i].rows.load(std::memory_order_relaxed);
    }
    if (read > total) read = total;   /* cuts are looked for by reading a little twice */
    double secs = now() - g_start;
    char line[200];
    char *b = line;
    b = put_text(b, "\r");
    b = put_number(b, read / 100000, true);
    b = put_text(b, " of ");
    b = put_number(b, total / 100000, true);
    b = put_text(b, " MB read, ");
    b = put_number(b, rows, false);
    b = put_text(b, " rows written, ");
    b = put_number(b, secs > 0 ? int64_t(double(read) / 1e5 / secs) : 0, true);
    b = put_text(b, " MB/s\x1b[K");
    ssize_t w = write(STDERR_FILENO, line, size_t(b - line));
    (void)w;
    g_shown = 1;
}

void set_timer(bool on)
{
    itimerval t{};
    if (on) {
        t.it_value.tv_sec = 2;
        t.it_interval.tv_usec = 500000;
    }
    setitimer(ITIMER_REAL, &t, nullptr);
}

}  // namespace

void allow_progress(bool allowed) { g_allowed = allowed; }

void progress_step_begin()
{
    g_slot = 0;
    Slot *s = slots();
    if (s == nullptr) return;
    for (int i = 0; i < k_slots; ++i) {
        s[i].total.store(0, std::memory_order_relaxed);
        s[i].read.store(0, std::memory_order_relaxed);
        s[i].rows.store(0, std::memory_order_relaxed);
    }
    if (!g_allowed || !isatty(STDERR_FILENO)) return;
    g_start = now();
    struct sigaction sa {};
    sa.sa_handler = draw;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    set_timer(true);
}

void progress_step_end()
{
    if (!g_allowed) return;
    set_timer(false);
    progress_pause();
    progress_resume();
}

void progress_use_slot(int slot) { g_slot = slot > 0 && slot < k_slots ? slot : k_slots - 1; }

void progress_add_total(int64_t bytes)
{
    if (g_slots != nullptr) g_slots[g_slot].total.fetch_add(bytes, std::memory_order_relaxed);
}

/* Reports of progress come every buffer read or written: the times to ask an
   embedding program whether to stop. */
void progress_add_read(int64_t bytes)
{
    if (g_slots != nullptr) g_slots[g_slot].read.fetch_add(bytes, std::memory_order_relaxed);
    poll_stop();
}

void progress_add_rows(int64_t rows)
{
    if (g_slots != nullptr) g_slots[g_slot].rows.fetch_add(rows, std::memory_order_relaxed);
    poll_stop();
}

/* Holds back (SIG_BLOCK) or lets through (SIG_UNBLOCK) the timer that redraws the line. */
static void redraw_timer(int how)
{
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(how, &alarm, nullptr);
}

void progress_pause()
{
    if (!g_allowed) return;
    redraw_timer(SIG_BLOCK);
    if (!g_shown) return;
    ssize_t w = write(STDERR_FILENO, "\r\x1b[K", 4);
    (void)w;
    g_shown = 0;
}

void progress_resume()
{
    if (!g_allowed) return;
    redraw_timer(SIG_UNBLOCK);
}

}  // namespace zyn
