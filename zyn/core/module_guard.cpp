/*
** The guard stack behind proc_end (see module_guard.h). Each guard is a frame of
** run_guarded holding a jump buffer; proc_end pops the innermost guard, stores the end
** code in it and jumps there.
*/
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "core_entries.h"
#include "host_core.h"
#include "module_guard.h"

namespace zyn {

namespace {

struct GuardFrame {
    std::jmp_buf jump;
    volatile int32_t code;
    GuardFrame *prev;
};

GuardFrame *g_top = nullptr;

}  // namespace

bool run_guarded(void (*fn)(void *), void *arg, int32_t *code)
{
    GuardFrame frame;
    frame.code = 0;
    frame.prev = g_top;
    g_top = &frame;
    if (setjmp(frame.jump) != 0) {
        /* end_procedure has already popped this guard. */
        *code = frame.code;
        return true;
    }
    try {
        fn(arg);
    } catch (...) {
        g_top = frame.prev;
        throw;
    }
    g_top = frame.prev;
    return false;
}

void call_module_guarded(void (*fn)(void *), void *arg)
{
    int32_t code = 0;
    if (run_guarded(fn, arg, &code)) throw ProcEnded{code};
}

void end_procedure(int32_t code)
{
    GuardFrame *frame = g_top;
    if (frame == nullptr) {
        std::fprintf(stderr, "zyn: the module ended a procedure (code %d) outside any step\n", code);
        std::abort();
    }
    g_top = frame->prev;
    frame->code = code;
    std::longjmp(frame->jump, 1);
}

namespace entry {

void proc_end(int32_t code, int32_t) { end_procedure(code); }

}  // namespace entry

}  // namespace zyn
