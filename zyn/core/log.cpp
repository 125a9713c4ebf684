/*
** The log: host messages (log_line) and module messages (log_msg texts with level
** directives and conversions). Each message is written whole and flushed at once, so
** the log reads the same whether it goes to a terminal, a pipe or a file.
**
** A level directive starts a line with its prefix ("%1z" "ERROR: ", "%2z" "WARNING: ",
** "%3z" "NOTE: ", "%z" none); a continuation directive ("%-1z" .. "%-z") starts a new
** line indented by the width of its level's prefix, so continued text aligns under the
** text of the head line. "%n" ends the line: text after it continues on a new line with
** the same indentation, and at the end of a message it adds nothing.
*/
#include <cstdio>
#include <iostream>
#include <mutex>

#include "core_entries.h"
#include "progress.h"
#include "host_core.h"

namespace zyn {

namespace {

std::mutex g_log_lock;
std::ostream *g_sink = nullptr;
std::string *g_capture = nullptr;   /* a worker's log, sent to the step's process */

std::string_view level_prefix(int level)
{
    switch (level) {
    case 1: return "ERROR: ";
    case 2: return "WARNING: ";
    case 3: return "NOTE: ";
    default: return "";
    }
}

void write_message(const std::string &text)
{
    std::lock_guard<std::mutex> g(g_log_lock);
    if (g_capture != nullptr) {
        *g_capture += text;
        return;
    }
    std::ostream &out = g_sink != nullptr ? *g_sink : std::cerr;
    progress_pause();
    out << text;
    out.flush();
    progress_resume();
}

/* Builds the lines of one message. `indent` is the width new lines start with. */
class MessageText {
public:
    void directive(int level, bool continuation)
    {
        std::string_view prefix = level_prefix(level);
        if (!text_.empty() && text_.back() != '\n') text_ += '\n';
        pending_break_ = false;
        indent_ = prefix.size();
        if (continuation)
            text_.append(indent_, ' ');
        else
            text_ += prefix;
    }
    void line_break() { pending_break_ = true; }
    void append(std::string_view s)
    {
        for (char c : s) {
            if (c == '\n') {
                pending_break_ = true;
                continue;
            }
            if (pending_break_) {
                text_ += '\n';
                text_.append(indent_, ' ');
                pending_break_ = false;
            }
            text_ += c;
        }
    }
    std::string finish()
    {
        if (text_.empty() || text_.back() != '\n') text_ += '\n';
        return std::move(text_);
    }

private:
    std::string text_;
    size_t indent_ = 0;
    bool pending_break_ = false;
};

}  // namespace

void set_log_sink(std::ostream *out)
{
    std::lock_guard<std::mutex> g(g_log_lock);
    g_sink = out;
}

void capture_log(std::string *into)
{
    std::lock_guard<std::mutex> g(g_log_lock);
    g_capture = into;
}

void log_text(const std::string &lines)
{
    if (!lines.empty()) write_message(lines);
}

std::string format_message(const char *fmt, va_list args)
{
    MessageText m;
    if (fmt == nullptr) return m.finish();
    const char *p = fmt;
    while (*p != '\0') {
        if (*p != '%') {
            const char *q = p;
            while (*q != '\0' && *q != '%') ++q;
            m.append(std::string_view(p, q - p));
            p = q;
            continue;
        }
        const char *d = p + 1;
        bool continuation = false;
        if (*d == '-') {
            continuation = true;
            ++d;
        }
        int level = 0;
        if (*d >= '0' && *d <= '9') level = *d++ - '0';
        if (*d == 'z') {
            m.directive(level, continuation);
            p = d + 1;
            continue;
        }
        /* Not a directive: a conversion right after the percent sign. */
        d = p + 1;
        if (d[0] == '*' && d[1] == 's') {
            int len = va_arg(args, int);
            const char *s = va_arg(args, const char *);
            if (len > 0 && s != nullptr) m.append(std::string_view(s, static_cast<size_t>(len)));
            p = d + 2;
        } else if (*d == 'd') {
            m.append(std::to_string(va_arg(args, int)));
            p = d + 1;
        } else if (d[0] == 'l' && d[1] == 'l' && d[2] == 'd') {
            /* 64-bit counts (rows, customers): an int would wrap past 2^31 */
            m.append(std::to_string(va_arg(args, long long)));
            p = d + 3;
        } else if (*d == 'f') {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%f", va_arg(args, double));
            m.append(buf);
            p = d + 1;
        } else if (*d == '%') {
            m.append("%");
            p = d + 1;
        } else if (*d == 'n') {
            m.line_break();
            p = d + 1;
        } else {
            /* Unknown conversion: shown as written, no argument taken. */
            m.append("%");
            p = d;
        }
    }
    return m.finish();
}

void log_format(const char *fmt, va_list args) { write_message(format_message(fmt, args)); }

void log_line(Level level, std::string_view text)
{
    MessageText m;
    m.directive(static_cast<int>(level), false);
    m.append(text);
    write_message(m.finish());
}

std::string host_message_text(int32_t set, int32_t number)
{
    if (set == 175 && number == 1) return "Name has too many levels.";
    if (set == 175 && number == 2) return "Name level is too long or invalid.";
    if (set == 129 && number == 54) return "The statement parser component could not be created.";
    return "Host message " + std::to_string(number) + " of message set " + std::to_string(set) + ".";
}

namespace entry {

void log_msg(const char *fmt, ...)
{
    try {
        va_list args;
        va_start(args, fmt);
        std::string text = format_message(fmt, args);
        va_end(args);
        write_message(text);
    } catch (...) {
        /* Nothing can be reported when the log itself cannot be written. */
    }
}

void log_rc(int32_t, int32_t status)
{
    try {
        if (status == 0) return;
        log_line(Level::error, status_text(status));
    } catch (...) {
    }
}

void log_host_msg(int32_t set, int32_t number)
{
    try {
        log_line(Level::error, host_message_text(set, number));
    } catch (...) {
    }
}

}  // namespace entry

}  // namespace zyn
