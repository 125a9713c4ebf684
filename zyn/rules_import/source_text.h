/*
** Reading an export file: its lines with their numbers, and the records of a delimited
** text (pandas to_csv, R write.table) whose quoted fields may hold the delimiter, quotes
** and line breaks.
*/
#ifndef ZYN_RULES_IMPORT_SOURCE_TEXT_H
#define ZYN_RULES_IMPORT_SOURCE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zyn::rules_import {

/* The longest line of an export file; a rule is far shorter (an item is at most
   32767 bytes). */
inline constexpr size_t MAX_SOURCE_LINE = size_t(16) << 20;

/* The whole file; throws ImportError when it does not exist, is no regular file (a
   device or a FIFO would be read without end), cannot be read, or holds a line longer
   than MAX_SOURCE_LINE. A UTF-8 byte order mark at the start is dropped. */
std::string read_source_file(const std::string &path);

struct SourceLine {
    std::string text;             /* without its line break (\n or \r\n)           */
    int64_t number = 0;           /* from 1                                        */
};
std::vector<SourceLine> split_lines(const std::string &text);

/* How quotes inside a quoted field are written: doubled (RFC 4180, pandas) or also
   as \" (R's write.table). */
enum class QuoteEscape { doubled, doubled_or_backslash };

struct Record {
    std::vector<std::string> fields;
    std::vector<bool> quoted;     /* the field was written in quotes               */
    int64_t line = 0;             /* line the record starts on                     */
};

/* The records of a delimited text; blank lines are skipped. Throws ImportError (file,
   line) for a quote that is never closed or text after a closing quote. */
std::vector<Record> read_records(const std::string &text, char delimiter, QuoteEscape escape,
                                 const std::string &file);

/* A number of a statistics field: decimal, "inf", "-inf", "nan", "NA" or empty
   (missing). Throws ImportError naming the field when it is none of these. */
double parse_statistic(const std::string &text, const std::string &file, int64_t line,
                       const std::string &field);

}  // namespace zyn::rules_import

#endif
