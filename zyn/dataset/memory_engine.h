/*
** The memory storage engine: a library whose members are tables held in memory, so that
** an embedding program (the Python package) hands its data frames to a step and takes
** OUT= back without any file. A MemoryStore is one such library; registering it gives
** the folder name to assign the library to. Members written by a step enter the store
** only on commit, like files that are renamed into place.
*/
#ifndef ZYN_DATASET_MEMORY_ENGINE_H
#define ZYN_DATASET_MEMORY_ENGINE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"

namespace zyn {

/* One column. A numeric column holds its values (NaN: missing). A character column
   holds distinct values back to back in `bytes` (CELL_TEXT_SLACK readable bytes after
   the last) with `starts` (one more than the values), and per row the number of its
   value (MEMORY_MISSING: missing, read as an empty text). Rows of one customer repeat
   their ID values, so a written column keeps one value per run of equal rows. */
inline constexpr uint32_t MEMORY_MISSING = UINT32_MAX;

struct MemoryColumn {
    Variable var;
    std::vector<double> numbers;
    std::string bytes;
    std::vector<uint64_t> starts{0};
    std::vector<uint32_t> codes;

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
