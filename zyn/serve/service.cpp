/*
** The rule set in service and its reload (see service.h). The step's messages of every
** load go to the service's log, a failed reload's with a line saying the old rules go on.
*/
#include "service.h"

#include <atomic>

namespace zyn::serve {

Service::Service(ServeOptions options, std::unique_ptr<Backend> backend, std::ostream *log)
    : options_(std::move(options)), backend_(std::move(backend)), log_(log)
{
}

// Shared by start() and reload(), which both hold reload_lock_. The step's messages are logged
// whether or not the load worked; *why and *end_code are written only when it failed.
std::shared_ptr<const RuleSet> Service::load(std::string *why, int *end_code)
{
    std::string text;
    LoadFailure failure;
    std::shared_ptr<const RuleSet> set = backend_->load(options_, &text, &failure);
    {
        // Taken after the backend has finished, so a long load does not hold up the log.
        std::lock_guard<std::mutex> g(log_lock_);
        *log_ << text;
        log_->flush();
    }
    if (!set) {
        *end_code = failure.end_code;
        *why = "the rules were not loaded: the step ended with code " + std::to_string(failure.end_code);
        if (!failure.log.empty()) *why += "\n" + failure.log;
    }
    return set;
}

bool Service::start(int *end_code)
{
    std::lock_guard<std::mutex> g(reload_lock_);
    std::string why;
    std::shared_ptr<const RuleSet> set = load(&why, end_code);
    if (!set) return false;
    // Stored atomically because current() reads the pointer without taking reload_lock_.
    std::atomic_store(&current_, std::make_shared<const Served>(Served{set, 1}));
    return true;
}

bool Service::reload(std::string *why)
{
    std::lock_guard<std::mutex> g(reload_lock_);
    int code = 0;
    std::shared_ptr<const RuleSet> set = load(why, &code);
    metrics_.count_reload(set != nullptr);
    // load() has released this lock by now; std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lg(log_lock_);
    if (!set) {
        *log_ << "WARNING: zyn serve: the reload failed; the rules loaded before go on serving.\n";
        log_->flush();
        return false;
    }
    // Needs a start() that succeeded, as current() is null before. reload_lock_ keeps two reloads
    // from taking the same number: the first reload gives 2.
    int64_t generation = current()->generation + 1;
    std::atomic_store(&current_, std::make_shared<const Served>(Served{set, generation}));
    *log_ << "NOTE: zyn serve: " << set->info().rules << " rules reloaded.\n";
    log_->flush();
    return true;
}

std::shared_ptr<const Served> Service::current() const { return std::atomic_load(&current_); }

}  // namespace zyn::serve
