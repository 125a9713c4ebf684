/*
** The host's memory pools: real objects that track every allocation, so that
** pool_free returns one allocation, pool_destroy everything, and the end of a step
** every pool still alive. Module requests (the routine-table entries) also pass the
** fault-injection hooks set by the settings:
**   FAILALLOC=N    the N-th pool_alloc, pool_alloc_block or pool_create of the step
**                  fails (counted over all pools from the start of the step);
**   BLOCKMAX=B     pool_alloc_block refuses blocks larger than B bytes;
**   MEMAVAIL_KB=K  mem_avail_kb reports K (default: MemAvailable of /proc/meminfo).
*/
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "core_entries.h"
#include "pools.h"
#include "step_context.h"

struct host_pool {
    std::string label;                           /* what the pool is for, for messages */
    std::unordered_map<void *, int64_t> blocks;  /* every live allocation and its size */
    int64_t bytes = 0;                           /* sum of the live allocations        */

    host_pool(const host_pool &) = delete;
    host_pool &operator=(const host_pool &) = delete;
    explicit host_pool(std::string l) : label(std::move(l)) {}
    ~host_pool()
    {
        for (auto &b : blocks) std::free(b.first);
    }
};

namespace zyn {

namespace {

/* Larger requests are refused outright rather than handed to the allocator. */
constexpr int64_t k_max_request = int64_t(1) << 40;

std::unordered_map<const host_pool *, std::unique_ptr<host_pool>> &pools()
{
    static std::unordered_map<const host_pool *, std::unique_ptr<host_pool>> p;
    return p;
}

struct FaultPlan {
    int64_t fail_at = 0;      /* 0: no injected failure                 */
    int64_t count = 0;        /* module allocation requests of the step */
    int64_t block_max = -1;   /* -1: no limit                           */
};
FaultPlan g_faults;

std::optional<int64_t> parse_int(const std::optional<std::string> &text)
{
    if (!text) return std::nullopt;
    int64_t v = 0;
    const char *b = text->data(), *e = b + text->size();
    while (b < e && *b == ' ') ++b;
    while (e > b && e[-1] == ' ') --e;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
    return v;
}

/* Counts a module request; true when this one is to fail. */
bool injected_failure()
{
    ++g_faults.count;
    return g_faults.fail_at > 0 && g_faults.count == g_faults.fail_at;
}

host_pool *live(host_pool *pool)
{
    return pool != nullptr && pools().count(pool) != 0 ? pool : nullptr;
}

void *allocate(host_pool *pool, int64_t size, int32_t flags)
{
    if (live(pool) == nullptr || size < 0 || size > k_max_request) return nullptr;
    size_t n = size == 0 ? 1 : static_cast<size_t>(size);
    void *mem = (flags & POOL_ZERO_FILL) != 0 ? std::calloc(1, n) : std::malloc(n);
    if (mem == nullptr) return nullptr;
    try {
        pool->blocks.emplace(mem, size);
    } catch (...) {
        std::free(mem);
        return nullptr;
    }
    pool->bytes += size;
    return mem;
}

int32_t create_for_module(host_pool **out, const char *label)
{
    if (out == nullptr) return host_status("A memory pool was requested without a place for it.");
    *out = nullptr;
    if (injected_failure()) return host_status("Not enough memory to create a memory pool.");
    try {
        *out = make_pool(label);
        return 0;
    } catch (...) {
        return host_status("Not enough memory to create a memory pool.");
    }
}

}  // namespace

host_pool *make_pool(std::string label)
{
    auto p = std::make_unique<host_pool>(std::move(label));
    host_pool *raw = p.get();
    pools().emplace(raw, std::move(p));
    return raw;
}

void release_all_pools() { pools().clear(); }

std::shared_ptr<void> keep_all_pools()
{
    using Kept = std::unordered_map<const host_pool *, std::unique_ptr<host_pool>>;
    auto kept = std::make_shared<Kept>(std::move(pools()));
    pools().clear();
    return kept;
}

void reset_fault_plan()
{
    g_faults = FaultPlan{};
    if (auto n = parse_int(setting("FAILALLOC"))) g_faults.fail_at = *n;
    if (auto n = parse_int(setting("BLOCKMAX"))) g_faults.block_max = *n;
}

bool pool_is_live(const host_pool *pool) { return pool != nullptr && pools().count(pool) != 0; }

size_t live_pool_count() { return pools().size(); }

host_pool *step_pool()
{
    host_ctx *ctx = current_ctx();
    return ctx != nullptr && ctx->task != nullptr ? ctx->task->task_pool : nullptr;
}

void *pool_alloc_bytes(host_pool *pool, int64_t size, int32_t flags)
{
    return allocate(pool, size, flags);
}

namespace entry {

int32_t pool_create(host_pool **out, int64_t, int64_t, int32_t, int32_t)
{
    return create_for_module(out, "host");
}

int32_t pool_create_in_task(host_pool **out, int64_t, int64_t, int32_t, host_task *task)
{
    host_ctx *ctx = current_ctx();
    if (task == nullptr || ctx == nullptr || task != ctx->task) {
        if (out != nullptr) *out = nullptr;
        return host_status("A memory pool was requested for a task environment that is not running.");
    }
    return create_for_module(out, "task");
}

void *pool_alloc(host_pool *pool, int64_t size, int32_t flags)
{
    if (injected_failure()) return nullptr;
    return allocate(pool, size, flags);
}

void pool_free(host_pool *pool, void *mem, int64_t, int32_t)
{
    if (mem == nullptr) return;
    if (live(pool) == nullptr) {
        log_line(Level::error, "Memory was returned to a pool that does not exist.");
        return;
    }
    auto it = pool->blocks.find(mem);
    if (it == pool->blocks.end()) {
        log_line(Level::error, "Memory was returned to a pool that did not hand it out.");
        return;
    }
    pool->bytes -= it->second;
    std::free(it->first);
    pool->blocks.erase(it);
}

void *pool_alloc_block(host_pool *pool, int64_t size, int32_t flags)
{
    if (injected_failure()) return nullptr;
    if (g_faults.block_max >= 0 && size > g_faults.block_max) return nullptr;
    return allocate(pool, size, flags);
}

void pool_destroy(host_pool *pool)
{
    if (pool == nullptr) return;
    if (pools().erase(pool) == 0)
        log_line(Level::error, "A memory pool was destroyed that does not exist.");
}

int32_t mem_avail_kb(int64_t *out_kb, int32_t)
{
    if (out_kb == nullptr) return host_status("The available memory was asked for without a place for it.");
    *out_kb = 0;
    try {
        if (auto text = setting("MEMAVAIL_KB")) {
            auto kb = parse_int(text);
            if (!kb || *kb < 0)
                return host_status("Setting MEMAVAIL_KB must be a number of kilobytes, not '" + *text + "'.");
            *out_kb = *kb;
            return 0;
        }
        std::ifstream in("/proc/meminfo");
        std::string key;
        int64_t kb = 0;
        std::string unit;
        while (in >> key >> kb) {
            std::getline(in, unit);
            if (key == "MemAvailable:") {
                *out_kb = kb;
                return 0;
            }
        }
        return host_status("The available memory could not be read from /proc/meminfo.");
    } catch (...) {
        return host_status("The available memory could not be determined.");
    }
}

}  // namespace entry

}  // namespace zyn
