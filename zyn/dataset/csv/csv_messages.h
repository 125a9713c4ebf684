/*
** The texts of CSV read faults shared by inference and reading: a tokenizer failure, a
** row of the wrong width, a bad value as quoted in a message.
*/
#ifndef ZYN_DATASET_CSV_MESSAGES_H
#define ZYN_DATASET_CSV_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "csv_scan.h"

namespace zyn {

/* The message of the scanner's failure, `where` naming the member. */
std::string scan_error_text(const std::string &where, const CsvScanner &sc);
/* The failing status of it (one of memory exhausted when the scanner ran out), and the
   message of it for a failure to open the member (which notes memory exhausted). */
int32_t scan_error_status(const std::string &where, const CsvScanner &sc) noexcept;
std::string scan_error_at_open(const std::string &where, const CsvScanner &sc);

/* The message of a current row whose width is not the header's `columns`. */
std::string ragged_text(const std::string &where, const CsvScanner &sc, uint32_t columns);

}  // namespace zyn

#endif
