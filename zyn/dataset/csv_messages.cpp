/*
** The texts of CSV read faults (see csv_messages.h).
*/
#include "csv_messages.h"

namespace zyn {

namespace {

constexpr size_t MAX_SHOWN_VALUE = 40;   /* bytes of a bad value quoted in a message */

}  // namespace

// The limit counts bytes: a value of 40 bytes is quoted whole, while one of 41 becomes its first
// 40 and three dots.
std::string shown_value(const char *p, size_t n)
{
    if (n <= MAX_SHOWN_VALUE) return std::string(p, n);
    return std::string(p, MAX_SHOWN_VALUE) + "...";
}

std::string scan_error_text(const std::string &where, const CsvScanner &sc)
{
    // The scanner numbers fields from 0, the message numbers columns from 1.
    std::string at = where + ", line " + std::to_string(sc.error_line()) + ", column " +
                     std::to_string(sc.error_field() + 1) + ": ";
    switch (sc.error()) {
    case CsvError::unterminated_quote:
        return at + "a quoted value is not closed before the end of the file.";
    case CsvError::after_quote:
        return at + "a quoted value is followed by other characters before the next comma.";
    case CsvError::quote_in_field:
        return at + "a value that does not begin with a quote contains one (write it quoted, "
                    "with the quote doubled).";
    case CsvError::too_long:
        return where + ", line " + std::to_string(sc.error_line()) + ": the row is too long.";
    case CsvError::io:
        return where + ": the file cannot be read: " + sc.io_error() + ".";
    case CsvError::none: break;
    }
    return where + ": the file cannot be read.";
}

std::string ragged_text(const std::string &where, const CsvScanner &sc, uint32_t columns)
{
    uint32_t got = sc.field_count();
    // With 3 header names, a row of 5 values points at column 4, the first surplus one, and a row
    // of 2 at column 3, the first missing one.
    uint32_t col = got > columns ? columns + 1 : got + 1;
    // Counted from 0, field number columns is the first surplus value. It exists only when got is
    // larger, so a short row reports the line of the row instead.
    int64_t line = got > columns ? sc.field_line(columns) : sc.row_line();
    return where + ", line " + std::to_string(line) + ", column " + std::to_string(col) +
           ": the row has " + std::to_string(got) + (got == 1 ? " value" : " values") +
           " but the header names " + std::to_string(columns) + " variables.";
}

}  // namespace zyn
