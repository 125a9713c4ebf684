/*
** Lines and delimited records of an export file, with the line numbers that errors
** name.
*/
#include "source_text.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "imported_rules.h"

namespace zyn::rules_import {

// Reads in binary and keeps each \r\n as it stands, so split_lines and read_records handle both
// kinds of line break themselves.
std::string read_source_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError(path, 0, "", "the file cannot be read");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ImportError(path, 0, "", "the file cannot be read");
    // Left in place, the mark would become part of the first field and hide a quote that opens it.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

// Blank lines stay as empty entries so that the numbers match the file, while a final line break
// adds no entry: "a\r\n\nb\n" gives "a", "" and "b", numbered 1 to 3.
std::vector<SourceLine> split_lines(const std::string &text)
{
    std::vector<SourceLine> lines;
    size_t start = 0;
    int64_t number = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        // Without the stop > start test, an empty line would look at the byte before its own
        // start.
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.push_back({text.substr(start, stop - start), number++});
        start = end + 1;
    }
    return lines;
}

// A single pass in which i and line advance together; the outer loop takes one record per turn,
// the inner one a field. fields and quoted grow in step, and a delimiter at the end of a record
// yields a last empty field.
std::vector<Record> read_records(const std::string &text, char delimiter, QuoteEscape escape,
                                 const std::string &file)
{
    std::vector<Record> records;
    size_t i = 0;
    int64_t line = 1;
    const size_t n = text.size();
    while (i < n) {
        if (text[i] == '\n' || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
            i += text[i] == '\r' ? 2 : 1;
            ++line;
            continue;
        }
        Record rec;
        // Taken before the fields are read, because a quoted field can move line on.
        rec.line = line;
        for (;;) {
            std::string field;
            bool quoted = false;
            // A quote opens a field only as its first character; in ab"c it is plain data.
            if (i < n && text[i] == '"') {
                quoted = true;
                const int64_t opened = line;
                ++i;
                for (;;) {
                    if (i >= n) throw ImportError(file, opened, "field " + std::to_string(rec.fields.size() + 1),
                                                  "a quoted field is never closed");
                    char c = text[i];
                    if (c == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    // Under doubled, the backslash is data and the quote after it closes the
                    // field. Before any other character a backslash is kept in both modes.
                    if (c == '\\' && escape == QuoteEscape::doubled_or_backslash && i + 1 < n && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    if (c == '\n') ++line;
                    field += c;
                    ++i;
                }
                if (i < n && text[i] != delimiter && text[i] != '\n' && text[i] != '\r')
                    throw ImportError(file, line, "field " + std::to_string(rec.fields.size() + 1),
                                      "expected the delimiter or the end of the line after a closing quote");
            } else {
                // A \r without \n after it belongs to the field.
                while (i < n && text[i] != delimiter && text[i] != '\n' &&
                       !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n'))
                    field += text[i++];
            }
            rec.fields.push_back(std::move(field));
            rec.quoted.push_back(quoted);
            if (i < n && text[i] == delimiter) {
                ++i;
                /* A run of blanks separates fields in R's default blank-delimited text. */
                if (delimiter == ' ')
                    while (i < n && text[i] == ' ') ++i;
                // Goes on even at the end of the text, so "a," gives two fields.
                continue;
            }
            break;
        }
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') {
            ++i;
            ++line;
        }
        records.push_back(std::move(rec));
    }
    return records;
}

double parse_statistic(const std::string &text, const std::string &file, int64_t line, const std::string &field)
{
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
    // Tested before strtod, which would consume nothing of an empty text and pass the end check
    // below as 0.
    if (t.empty() || t == "NA" || t == "nan" || t == "NaN" || t == "null") return MISSING;
    if (t == "inf" || t == "Inf" || t == "Infinity") return INFINITY;
    if (t == "-inf" || t == "-Inf" || t == "-Infinity") return -INFINITY;
    // strtod sets errno on a range error but does not clear it, so an old ERANGE would reject a
    // good number.
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // The whole trimmed text must be used: "0.5x" stops at the x and is refused, as is "1e999",
    // which overflows.
    if (end != t.c_str() + t.size() || errno == ERANGE)
        throw ImportError(file, line, field, "expected a number, found '" + text + "'");
    return v;
}

}  // namespace zyn::rules_import
