/*
** Writing a CSV member: rows buffered into a temporary CSV beside the member, then on
** commit the schema and the CSV renamed into place, in that order.
*/
#ifndef ZYN_DATASET_CSV_WRITE_H
#define ZYN_DATASET_CSV_WRITE_H

#include <memory>
#include <string>

#include "csv_locate.h"
#include "../engine.h"

namespace zyn {

/* A writer of the member in `files`; nothing is created before its begin(). */
std::unique_ptr<TableWriter> open_csv_output(MemberFiles files, std::string where);

}  // namespace zyn

#endif
