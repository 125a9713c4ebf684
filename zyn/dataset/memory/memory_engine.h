/*
** The memory storage engine: a library whose members are tables held in memory, so that
** an embedding program (the Python package) hands its data frames to a step and takes
** OUT= back without any file. A MemoryStore is one such library; registering it gives
** the folder name to assign the library to. Members written by a step enter the store
** only on commit, like files that are renamed into place.
*/
#ifndef ZYN_DATASET_MEMORY_ENGINE_H
#define ZYN_DATASET_MEMORY_ENGINE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "../engine.h"

namespace zyn {

/* One column. A numeric column holds its values (NaN: missing). A character column
   holds distinct values back to back in `bytes` (CELL_TEXT_SLACK readable bytes after
   the last) with `starts` (one more than the values), and per row the number of its
   value (MEMORY_MISSING: missing, read as an empty text). Rows of one customer repeat
   their ID values, so a written column keeps one value per run of equal rows. */
inline constexpr uint32_t MEMORY_MISSING = UINT32_MAX;

/* A growing array of plain values in one malloc block. A written column grows to
   hundreds of megabytes; realloc moves a large block by remapping its pages, where a
   vector would copy it into fresh pages at every doubling. */
template <class T>
class PodArray {
public:
    PodArray() = default;
    ~PodArray() { std::free(p_); }
    PodArray(const PodArray &) = delete;
    PodArray &operator=(const PodArray &) = delete;
    PodArray(PodArray &&o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.p_ = nullptr, o.n_ = o.cap_ = 0; }
    PodArray &operator=(PodArray &&o) noexcept
    {
        std::swap(p_, o.p_), std::swap(n_, o.n_), std::swap(cap_, o.cap_);
        return *this;
    }

    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T *data() { return p_; }
    const T *data() const { return p_; }
    T &operator[](size_t i) { return p_[i]; }
    const T &operator[](size_t i) const { return p_[i]; }
    T &back() { return p_[n_ - 1]; }

    void reserve(size_t want)
    {
        if (want <= cap_) return;
        size_t cap = std::max<size_t>({want, cap_ * 2, 16});
        void *q = std::realloc(p_, cap * sizeof(T));
        if (q == nullptr) throw std::bad_alloc();
        p_ = static_cast<T *>(q);
        cap_ = cap;
    }
    void push_back(T v)
    {
        if (n_ == cap_) reserve(n_ + 1);
        p_[n_++] = v;
    }
    void append(size_t count, T v)
    {
        reserve(n_ + count);
        std::fill(p_ + n_, p_ + n_ + count, v);
        n_ += count;
    }
    void append(const T *first, const T *last)
    {
        size_t k = size_t(last - first);
        reserve(n_ + k);
        if (k != 0) std::memcpy(p_ + n_, first, k * sizeof(T));
        n_ += k;
    }
    void assign(const T *first, const T *last)
    {
        n_ = 0;
        append(first, last);
    }
    /* Gives back the room grown beyond the values (a written column is complete). */
    void shrink_to_fit()
    {
        if (n_ == cap_ || n_ == 0) return;
        void *q = std::realloc(p_, n_ * sizeof(T));
        if (q == nullptr) return;
        p_ = static_cast<T *>(q);
        cap_ = n_;
    }

private:
    T *p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

struct MemoryColumn {
    Variable var;
    PodArray<double> numbers;
    std::string bytes;
    std::vector<uint64_t> starts{0};
    PodArray<uint32_t> codes;

    /* Adds a distinct character value; false when the column has no room for more. */
    bool add_value(const char *text, size_t len);
    /* Pads `bytes` so that every value may be read CELL_TEXT_SLACK bytes past its start. */
    void finish();
};

struct MemoryTable {
    std::vector<MemoryColumn> columns;
    int64_t rows = 0;
};

/* The members of one memory library, by upper-case name. */
class MemoryStore {
public:
    void put(const std::string &member, std::shared_ptr<const MemoryTable> table);
    std::shared_ptr<const MemoryTable> get(const std::string &member) const;
    /* Members written by steps since the store was made, in order of their commits. */
    std::vector<std::string> written() const;

private:
    friend class MemoryWriter;
    void commit(const std::string &member, std::shared_ptr<const MemoryTable> table);
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<const MemoryTable>> members_;
    std::vector<std::string> written_;
};

/* Registers a store; the result is the folder to assign a library to. The store is
   known to the engine until it is unregistered. */
std::string register_memory_store(std::shared_ptr<MemoryStore> store);
void unregister_memory_store(const std::string &folder);

StorageEngine &memory_engine();

}  // namespace zyn

#endif
