/*
** Lines and delimited records of an export file, with the line numbers that errors
** name.
*/
#include "source_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "imported_rules.h"
#include "../core/file_kind.h"

namespace zyn::rules_import {

namespace {

/* Closes the descriptor on every way out. */
struct Fd {
    // Negative when open failed; the destructor then has nothing to close.
    int fd;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string read_source_file(const std::string &path)
{
    /* Not blocking: opening a FIFO would wait for a writer before it could be refused. */
    Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) {
        if (errno == ENOENT) throw ImportError(path, 0, "", "the file does not exist");
        throw ImportError(path, 0, "", std::string("the file cannot be read: ") + std::strerror(errno));
    }
    struct stat st;
    if (::fstat(f.fd, &st) != 0) throw ImportError(path, 0, "", std::string("the file cannot be read: ") + std::strerror(errno));
    // The type is checked on the open descriptor before the first read, since a device may never
    // reach an end of file.
    if (!S_ISREG(st.st_mode))
        throw ImportError(path, 0, "", std::string("this is ") + file_kind_noun(st.st_mode) + ", not a file; rules are read from a file");
    std::string text;
    size_t line_start = 0;
    int64_t line = 1;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        // A signal that interrupts the read before any data came is no failure; the same read is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ImportError(path, 0, "", std::string("the file cannot be read: ") + std::strerror(errno));
        if (n == 0) break;
        size_t from = text.size();
        text.append(buf, size_t(n));
        // Only the bytes just appended are scanned. line_start and line carry over between chunks,
        // so a line spanning several reads is still measured from its true start.
        for (size_t i = from; i < text.size(); ++i)
            if (text[i] == '\n') {
                line_start = i + 1;
                ++line;
            }
        /* A line is refused at the limit, before more of it is held. */
        if (text.size() - line_start > MAX_SOURCE_LINE)
            throw ImportError(path, line, "", "the line is longer than " + std::to_string(MAX_SOURCE_LINE >> 20) +
                                                  " MiB; an export holds one rule a line");
    }
    // Left in place, the three bytes would become part of the first field or line. No line break
    // is removed, so line numbers stay as they were.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

// Blank lines are kept as empty texts so that numbers match the file: "a\r\n\r\nb" gives "a" 1, ""
// 2, "b" 3. A line break at the very end starts no further line, and empty text gives no lines.
std::vector<SourceLine> split_lines(const std::string &text)
{
    std::vector<SourceLine> lines;
    size_t start = 0;
    int64_t number = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.push_back({text.substr(start, stop - start), number++});
        start = end + 1;
    }
    return lines;
}

std::vector<Record> read_records(const std::string &text, char delimiter, QuoteEscape escape,
                                 const std::string &file)
{
    std::vector<Record> records;
    size_t i = 0;
    int64_t line = 1;
    const size_t n = text.size();
    while (i < n) {
        // Blank lines give no record but still count. A \r without \n after it is data, so it
        // starts a record instead.
        if (text[i] == '\n' || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
            i += text[i] == '\r' ? 2 : 1;
            ++line;
            continue;
        }
        Record rec;
        rec.line = line;
        for (;;) {
            std::string field;
            bool quoted = false;
            if (i < n && text[i] == '"') {
                quoted = true;
                // Kept because line moves on inside the field: an unclosed quote runs to the end
                // of the text, and the error should name where it opened.
                const int64_t opened = line;
                ++i;
                for (;;) {
                    if (i >= n) throw ImportError(file, opened, "field " + std::to_string(rec.fields.size() + 1),
                                                  "a quoted field is never closed");
                    char c = text[i];
                    if (c == '"') {
                        // The doubled quote is tested before the closing one, so "a""b" yields a"b
                        // and not a field followed by stray text.
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    // A backslash before anything but a quote is ordinary data and is kept.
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
                while (i < n && text[i] != delimiter && text[i] != '\n' &&
                       !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n'))
                    field += text[i++];
            }
            rec.fields.push_back(std::move(field));
            // Stays parallel to fields, so that a caller can tell a quoted "NA" or "" from a bare
            // one.
            rec.quoted.push_back(quoted);
            // Going round again after a delimiter means that a trailing one adds an empty last
            // field: "a," has two fields.
            if (i < n && text[i] == delimiter) {
                ++i;
                /* A run of blanks separates fields in R's default blank-delimited text. */
                if (delimiter == ' ')
                    while (i < n && text[i] == ' ') ++i;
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

// Blanks and tabs around the number are ignored, but the error quotes the text as it was given.
// Missing markers and infinities are matched by exact spelling before strtod sees the text.
double parse_statistic(const std::string &text, const std::string &file, int64_t line, const std::string &field)
{
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
    if (t.empty() || t == "NA" || t == "nan" || t == "NaN" || t == "null") return MISSING;
    if (t == "inf" || t == "Inf" || t == "Infinity") return INFINITY;
    if (t == "-inf" || t == "-Inf" || t == "-Infinity") return -INFINITY;
    // strtod sets errno only on failure, so an old value has to be cleared first. Two tests
    // follow: "0.5x" stops before the end of the text, and "1e999" is consumed whole but reports
    // ERANGE.
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || errno == ERANGE)
        throw ImportError(file, line, field, "expected a number, found '" + text + "'");
    return v;
}

}  // namespace zyn::rules_import
