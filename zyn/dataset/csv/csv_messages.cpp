/*
** The texts of CSV read faults (see csv_messages.h).
*/
#include "csv_messages.h"

#include "../../core/host_core.h"

namespace zyn {

// The scanner counts fields from 0 and messages count columns from 1, hence the + 1. Faults of a
// whole row give only the line, and a failed read gives no position at all.
std::string scan_error_text(const std::string &where, const CsvScanner &sc)
{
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
        return where + ", line " + std::to_string(sc.error_line()) + ": the row is too long: a row may hold up to " +
               std::to_string(CsvScanner::MAX_ROW) + " bytes (is a quote left open?).";
    case CsvError::no_memory:
        return where + ", line " + std::to_string(sc.error_line()) +
               ": there is not enough memory to hold the row (out of memory).";
    case CsvError::io:
        return where + ": the file cannot be read: " + sc.io_error() + ".";
    case CsvError::none: break;
    }
    return where + ": the file cannot be read.";
}

// May throw nothing, since the reader's noexcept next() and skip() end up here. Building the text
// allocates, which can itself fail when memory has run out; the status is then made from an empty
// text.
int32_t scan_error_status(const std::string &where, const CsvScanner &sc) noexcept
{
    try {
        std::string text = scan_error_text(where, sc);
        return sc.error() == CsvError::no_memory ? host_status_no_memory(std::move(text)) : host_status(std::move(text));
    } catch (...) {
        return host_status_no_memory({});   /* not even the message could be made */
    }
}

std::string scan_error_at_open(const std::string &where, const CsvScanner &sc)
{
    // An open reports its failure as text, not as a status, so running out of memory has to be
    // noted separately.
    if (sc.error() == CsvError::no_memory) note_memory_exhausted();
    return scan_error_text(where, sc);
}

std::string ragged_text(const std::string &where, const CsvScanner &sc, uint32_t columns)
{
    uint32_t got = sc.field_count();
    // Points at the first value too many or the first one lacking. With 3 header columns, a row of
    // 5 values is reported at column 4 and a row of 2 at column 3.
    uint32_t col = got > columns ? columns + 1 : got + 1;
    // A quoted value may span lines, so an extra value can begin below the row's first line. Index
    // `columns` is the first extra field, which exists only in a row that is too wide; a short row
    // is reported at its own line.
    int64_t line = got > columns ? sc.field_line(columns) : sc.row_line();
    return where + ", line " + std::to_string(line) + ", column " + std::to_string(col) +
           ": the row has " + std::to_string(got) + (got == 1 ? " value" : " values") +
           " but the header names " + std::to_string(columns) + " variables.";
}

}  // namespace zyn
