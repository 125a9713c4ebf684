// A small stand-in host for tests that call the rules routines directly (dictionary,
// sort, index): pools on malloc, a log captured as text, upcasing, and a proc_end that
// jumps back to the test. It fills the module's g_host for the fixture's lifetime.
#ifndef TESTS_RULES_FAKE_HOST_H
#define TESTS_RULES_FAKE_HOST_H

#include <gtest/gtest.h>

#include <cctype>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "support/module_run.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/memory/work_arena.h"

namespace fake_host {

struct State {
    std::map<void *, int64_t> blocks;   // live pool allocations
    std::string log;                    // one line per message or continuation
    std::jmp_buf *exit_jump = nullptr;  // where proc_end returns to
    int32_t end_code = -1;
    rule_set *registered = nullptr;     // what the run's end finds under its name
};
inline State &state()
{
    static State s;
    return s;
}

inline void *alloc(host_pool *, int64_t size, int32_t flags)
{
    void *p = std::malloc((size_t)(size > 0 ? size : 1));
    if ((flags & POOL_ZERO_FILL) != 0) std::memset(p, 0, (size_t)size);
    else std::memset(p, 0xA5, (size_t)size);   // never rely on unrequested zeroes
    state().blocks[p] = size;
    return p;
}
// Arena chunks: large, and every user clears what it takes, so they are not filled.
inline void *alloc_block(host_pool *, int64_t size, int32_t)
{
    void *p = std::malloc((size_t)size);
    state().blocks[p] = size;
    return p;
}
inline void release(host_pool *, void *mem, int64_t, int32_t)
{
    if (state().blocks.erase(mem) == 1) std::free(mem);
    else ADD_FAILURE() << "pool_free of memory the pool did not give";
}
inline void destroy(host_pool *) {}
inline int32_t create(host_pool **out, int64_t, int64_t, int32_t, int32_t)
{
    *out = (host_pool *)0x1000;
    return 0;
}
inline int32_t create_in_task(host_pool **out, int64_t, int64_t, int32_t, host_task *)
{
    *out = (host_pool *)0x2000;
    return 0;
}
inline int32_t avail(int64_t *kb, int32_t)
{
    *kb = 1 << 20;
    return 0;
}
inline void upcase(char *t, int32_t n)
{
    for (int32_t i = 0; i < n; i++) t[i] = (char)std::toupper((unsigned char)t[i]);
}

// The message conventions: a level directive, then %*s, %d, %f, %%, %n.
inline void log_msg(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string out;
    const char *p = fmt;
    if (p[0] == '%') {
        const char *z = std::strchr(p, 'z');
        if (z != nullptr && z - p <= 3) {
            out.assign(p, (size_t)(z - p + 1));
            out += ' ';
            p = z + 1;
        }
    }
    for (; *p != 0; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        p++;
        if (*p == '*' && p[1] == 's') {
            int len = va_arg(ap, int);
            const char *s = va_arg(ap, const char *);
            out.append(s, (size_t)len);
            p++;
        } else if (*p == 'd') {
            out += std::to_string(va_arg(ap, int));
        } else if (*p == 'f') {
            char b[64];
            std::snprintf(b, sizeof b, "%f", va_arg(ap, double));
            out += b;
        } else if (*p == '%') {
            out += '%';
        }
    }
    va_end(ap);
    state().log += out + "\n";
}
inline void log_rc(int32_t, int32_t st) { state().log += "rc " + std::to_string(st) + "\n"; }

[[noreturn]] inline void proc_end(int32_t code, int32_t)
{
    state().end_code = code;
    if (state().exit_jump == nullptr) std::abort();
    std::longjmp(*state().exit_jump, 1);
}
inline int32_t task_put(host_task *, int32_t, const char *, int32_t, void *object)
{
    state().registered = static_cast<rule_set *>(object);
    return 0;
}
inline int32_t task_get(host_task *, int32_t, const char *, int32_t, void **out, int32_t)
{
    *out = state().registered;
    return 0;
}

// Installs the stand-in host; the fixture's routines are reachable through hs().
class Host {
public:
    Host()
    {
        state() = State();
        install_run_end(nullptr);   // as proc_main: no end routine of an earlier run
        std::memset(&svc_, 0, sizeof svc_);
        svc_.size = sizeof svc_;
        svc_.version = HOST_API_VERSION;
        svc_.proc_end = proc_end;
        svc_.task_put_named = task_put;
        svc_.task_get_named = task_get;
        svc_.log_msg = log_msg;
        svc_.log_rc = log_rc;
        svc_.pool_create = create;
        svc_.pool_create_in_task = create_in_task;
        svc_.pool_alloc = alloc;
        svc_.pool_free = release;
        svc_.pool_alloc_block = alloc_block;
        svc_.pool_destroy = destroy;
        svc_.mem_avail_kb = avail;
        svc_.text_upcase = upcase;
        std::memset(&task_, 0, sizeof task_);
        task_.size = sizeof task_;
        std::memset(&ctx_, 0, sizeof ctx_);
        ctx_.size = sizeof ctx_;
        ctx_.version = HOST_API_VERSION;
        ctx_.svc = &svc_;
        ctx_.task = &task_;
        saved_ = g_host;
        g_host = &ctx_;
    }
    ~Host()
    {
        g_host = saved_;
        for (auto &b : state().blocks) std::free(b.first);
        state().blocks.clear();
    }
    const std::string &log() const { return state().log; }

private:
    host_services svc_;
    host_task task_;
    host_ctx ctx_;
    host_ctx *saved_ = nullptr;
};

// Runs fn; returns -1 when it came back normally, else the end code it ended the run with.
template <class F>
int32_t run_guarded(F &&fn)
{
    std::jmp_buf jump;
    state().exit_jump = &jump;
    if (setjmp(jump) != 0) {
        state().exit_jump = nullptr;
        return state().end_code;
    }
    fn();
    state().exit_jump = nullptr;
    return -1;
}

// A rule_set with a work pool, an arena and a dictionary, as the work set-up leaves it.
struct RunRecords {
    proc_options opt{};
    rule_set rs{};
    RunRecords(int normalize = 0, int no_rhs = 0)
    {
        opt.normalize = normalize;
        opt.no_rhs = no_rhs;
        opt.leaf_capacity = DEFAULT_LEAF_CAPACITY;
        opt.fanout = DEFAULT_FANOUT;
        int32_t code = run_guarded([&] { start_module_run(&opt, &rs); });
        EXPECT_EQ(code, -1) << "work set-up ended the run";
    }
};

}  // namespace fake_host

#endif
