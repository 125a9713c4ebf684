/*
** Reading a CSV member: its variables described from the header and the schema or
** inference, its rows streamed as cells through the tokenizer with their conversions
** and the messages of bad values.
*/
#ifndef ZYN_DATASET_CSV_READ_H
#define ZYN_DATASET_CSV_READ_H

#include <memory>
#include <string>

#include "csv_locate.h"
#include "../engine.h"

namespace zyn {

/* The member in `files` described for reading; nullptr with *error when its header,
   schema or (for inference) rows are at fault. */
std::unique_ptr<InputTable> open_csv_input(MemberFiles files, std::string where, std::string *error);

}  // namespace zyn

#endif
