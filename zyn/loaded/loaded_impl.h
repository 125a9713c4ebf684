/*
** The inside of a LoadedRules, shared by loading (loaded_rules.cpp), scoring
** (loaded_score.cpp) and ranking (loaded_rank.cpp): the module's entries and its loaded
** set, the pools that hold the set, and the workspaces that threads borrow.
*/
#ifndef ZYN_LOADED_LOADED_IMPL_H
#define ZYN_LOADED_LOADED_IMPL_H

#include <mutex>
#include <unordered_map>

#include "../../zyncartr/host/loaded_api.h"
#include "loaded_rules.h"

namespace zyn {

/* One thread's workspace while it is borrowed, with the argument arrays of the module's
   basket call. */
struct LoadedWork {
    void *memory = nullptr;
    loaded_work *work = nullptr;
    std::vector<const char *> texts;
    std::vector<int32_t> lens;
    std::vector<double> rows;            /* RULEIDs of the basket being scored        */
    ~LoadedWork();
};

/* A rule's right-side items for ranking: `first` .. `first + count` of sides. */
struct SideRange {
    size_t first = 0, count = 0;
};

struct LoadedRules::Impl {
    LoadOptions options;
    void *library = nullptr;             /* the module, kept mapped for the set       */
    const loaded_entries *entries = nullptr;
    std::shared_ptr<void> pools;         /* every pool the load made                  */
    loaded_set *set = nullptr;
    loaded_facts facts{};
    int64_t work_bytes = 0;

    std::vector<int32_t> side_items;     /* item number of each of options.sides, -1  */
    std::unordered_map<double, SideRange> sides_of;   /* per RULEID                   */

    std::mutex work_lock;
    std::vector<std::unique_ptr<LoadedWork>> idle;    /* workspaces not borrowed      */

    ~Impl();
    std::unique_ptr<LoadedWork> borrow();
    void give_back(std::unique_ptr<LoadedWork> w);
    /* Scores one basket in `w`: w.rows gets its RULEIDs. Throws BasketError. */
    BasketOutcome score(LoadedWork &w, const std::string_view *items, const double *times, size_t count) const;
};

/* A borrowed workspace, given back however the scope ends. */
class WorkLease {
public:
    explicit WorkLease(LoadedRules::Impl &impl) : impl_(impl), work_(impl.borrow()) {}
    ~WorkLease() { impl_.give_back(std::move(work_)); }
    LoadedWork &operator*() { return *work_; }
    LoadedWork *operator->() { return work_.get(); }

private:
    LoadedRules::Impl &impl_;
    std::unique_ptr<LoadedWork> work_;
};

/* Loads the sides' item numbers and index (loaded_rank.cpp). */
void index_sides(LoadedRules::Impl &impl);

}  // namespace zyn

#endif
