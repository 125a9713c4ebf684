/*
** The status registry. Every failing status the host hands to a module carries a text
** that log_rc writes later: host_status registers the text under a fresh number and
** status_text finds it again. Numbers stay inside the failing bits and never look like
** end of data, so a module's "failed?" and "end of data?" tests see them correctly.
** A status made for a failed allocation also marks the step, whose end code then says
** that memory was exhausted.
*/
#include <atomic>
#include <map>
#include <mutex>

#include "host_core.h"

namespace zyn {

namespace {

constexpr int32_t k_first_status = 0x10000;           /* well above the small codes    */
constexpr int32_t k_last_status = 0x3FFFFF;           /* last number inside the mask   */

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

}  // namespace

int32_t host_status(std::string text)
{
    StatusRegistry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    int32_t st = r.next;
    /* Wrapping reuses old numbers; their texts are long gone from any message. */
    r.next = r.next >= k_last_status ? k_first_status : r.next + 1;
    if (st % HOST_EOD_MODULUS == HOST_STATUS_EOD) st = r.next++;
    r.texts[st] = std::move(text);
    return st;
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
