/*
** The CSV storage engine: member `m` of a library folder is the file `m.csv`, found
** without regard to case, described by `m.schema.json` beside it when there is one and
** otherwise by inference over the whole file (cached per file, size and time stamp).
** New members are written to temporary files in the same folder and renamed into
** place on commit.
*/
#ifndef ZYN_DATASET_CSV_ENGINE_H
#define ZYN_DATASET_CSV_ENGINE_H

#include <optional>
#include <string>

#include "../engine.h"

namespace zyn {

StorageEngine &csv_engine();

/* The file in `folder` whose name equals `file_name` without regard to case; an
   error when several do. */
std::optional<std::string> find_file_nocase(const std::string &folder, const std::string &file_name,
                                            std::string *error);

/* Forgets what was inferred about files (tests that rewrite a file within one
   time-stamp tick). */
void clear_csv_cache();

}  // namespace zyn

#endif
