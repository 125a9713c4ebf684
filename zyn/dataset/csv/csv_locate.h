/*
** Where a CSV member's files are: its CSV and its schema beside it, found in a library
** folder without regard to case or given by path, and how a member is named in
** messages.
*/
#ifndef ZYN_DATASET_CSV_LOCATE_H
#define ZYN_DATASET_CSV_LOCATE_H

#include <string>

#include "../engine.h"

namespace zyn {

/* The files of a member: its CSV and where its schema is or would be. */
struct MemberFiles {
    std::string csv;
    std::string schema;
    bool schema_exists = false;
};

/* Fills *out for the member at `loc`; false with *error when the folder is missing, the
   name is ambiguous, or (unless for_output) the CSV does not exist. A commit that a
   writer left half done is completed first. */
bool locate_member(const Location &loc, bool for_output, MemberFiles *out, std::string *error);

/* An output may replace only regular files (a link is replaced, not what it points
   to): false with *error naming the first of the member's files that is there as
   something else, a folder, a device, a FIFO or a socket. */
bool output_target_ok(const std::string &where, const MemberFiles &files, std::string *error);

/* "Data set WORK.TX (tx.csv)" or, for a path, "Data set 'x/tx.csv'". */
std::string where_text(const Location &loc, const std::string &csv);

/* The last component of a path. */
std::string base_name(const std::string &path);

}  // namespace zyn

#endif
