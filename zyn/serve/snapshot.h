/*
** Copies of data sets in memory: the rule set and hierarchy a server loaded, read once
** through the storage engines, so that every request is scored against the same rows
** whatever happens to the files afterwards, until the next reload.
*/
#ifndef ZYN_SERVE_SNAPSHOT_H
#define ZYN_SERVE_SNAPSHOT_H

#include <memory>
#include <string>

#include "dataset/dataset.h"
#include "dataset/memory/memory_engine.h"

namespace zyn::serve {

/* The rows of a data set, every variable; null with *error set when it cannot be read.
   *mtime gets the modification time of its file (seconds), 0 when it has none. Library
   assignments must be in place. */
std::shared_ptr<const MemoryTable> snapshot_dataset(const DatasetName &name, double *mtime, std::string *error);

/* The text of row `row` of a character column, trailing blanks removed; "" when missing. */
std::string column_text(const MemoryColumn &col, int64_t row);
/* The column named `name` (any case), or null. */
const MemoryColumn *find_column(const MemoryTable &t, const std::string &name);

}  // namespace zyn::serve

#endif
