/*
** The status registry. Every failing status the host hands to a module carries a text
** that log_rc writes later: host_status registers the text under a fresh number and
** status_text finds it again. Numbers stay inside the failing bits and never look like
** end of data, so a module's "failed?" and "end of data?" tests see them correctly.
** A status made for a failed allocation also marks the step, whose end code then says
** that memory was exhausted.
**
** The statuses registered while a step runs belong to that step (StepStatuses) and
** their texts go when it ends: everything that asks for them (log_rc, the step's
** commit, a worker's log) has asked by then, and a process that runs steps for as long
** as it lives keeps only the texts of the step it is running.
*/
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "host_core.h"

namespace zyn {

namespace {

constexpr int32_t k_first_status = 0x10000;           /* well above the small codes    */
constexpr int32_t k_last_status = 0x3FFFFF;           /* last number inside the mask   */
constexpr int32_t k_status_span = k_last_status - k_first_status + 1;

struct StatusRegistry {
    std::mutex lock;
    std::map<int32_t, std::string> texts;
    int32_t next = k_first_status;
};

StatusRegistry &registry()
{
    static StatusRegistry r;
    return r;
}

/* The innermost step of this thread whose statuses are being registered, or null. */
thread_local StepStatuses *t_step_statuses = nullptr;

/* The next number after the last one given; numbers wrap round to the first. */
int32_t advance(StatusRegistry &r)
{
    int32_t st = r.next;
    r.next = r.next >= k_last_status ? k_first_status : r.next + 1;
    return st;
}

/* A number that no text holds now, when there is one. */
int32_t free_number(StatusRegistry &r)
{
    int32_t st = advance(r);
    for (int32_t tries = 1; tries < k_status_span; ++tries) {
        if (st % HOST_EOD_MODULUS != HOST_STATUS_EOD && r.texts.count(st) == 0) break;
        st = advance(r);
    }
    return st;
}

}  // namespace

int32_t host_status(std::string text)
{
    StatusRegistry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    int32_t st = free_number(r);
    r.texts[st] = std::move(text);
    if (StepStatuses *step = t_step_statuses) {
        try {
            step->numbers_.push_back(st);
        } catch (...) {
            r.texts.erase(st);
            throw;
        }
    }
    return st;
}

StepStatuses::StepStatuses() : outer_(t_step_statuses) { t_step_statuses = this; }

StepStatuses::~StepStatuses()
{
    t_step_statuses = outer_;
    StatusRegistry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (int32_t st : numbers_) r.texts.erase(st);
}

size_t status_text_count()
{
    StatusRegistry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.texts.size();
}

namespace {

std::atomic<bool> g_memory_exhausted{false};

}  // namespace

void note_memory_exhausted() noexcept { g_memory_exhausted = true; }

int32_t host_status_no_memory(std::string text) noexcept
{
    note_memory_exhausted();
    try {
        return host_status(text.empty() ? std::string("There is not enough memory.") : std::move(text));
    } catch (...) {
        return int32_t(HOST_STATUS_MASK & 0x7FFFFFFF);
    }
}

bool take_memory_exhausted() noexcept { return g_memory_exhausted.exchange(false); }

std::string status_text(int32_t status)
{
    if (status == 0) return "Success.";
    StatusRegistry &r = registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.texts.find(status);
        if (it != r.texts.end()) return it->second;
    }
    if (host_is_eod(status)) return "End of data.";
    return "Host status " + std::to_string(status) + ".";
}

}  // namespace zyn
