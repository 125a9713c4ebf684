/*
** The CSV writer (see csv_write.h): header and rows quoted where a value needs it,
** numbers as the shortest text that reads back as the same value, dates and times in
** their exact ISO form; a value no text reads back as refuses its row.
*/
#include "csv_write.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "../../core/host_core.h"
#include "../../core/parts_trace.h"
#include "../../core/progress.h"
#include "csv_commit.h"
#include "csv_engine.h"
#include "csv_locate.h"
#include "csv_schema.h"
#include "csv_temp.h"
#include "../ds_parts.h"
#include "../table_writer_base.h"
#include "../value_text.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

constexpr size_t WRITE_BUFFER = size_t(1) << 20;
/* A worker's spool: many are written at once, each by a process of its own. */
constexpr size_t SPOOL_BUFFER = size_t(64) << 10;

bool needs_quotes(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
    }
    return false;
}

void append_field(std::string &out, const char *p, size_t n)
{
    if (!needs_quotes(p, n)) {
        out.append(p, n);
        return;
    }
    out.push_back('"');
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '"') out.push_back('"');
        out.push_back(p[i]);
    }
    out.push_back('"');
}

mode_t new_file_mode(const std::string &existing)
{
    struct stat st;
    if (::stat(existing.c_str(), &st) == 0) return st.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

class CsvWriter final : public TableWriterBase {
public:
    CsvWriter(MemberFiles files, std::string where) : TableWriterBase(std::move(where)), files_(std::move(files)) {}

    int32_t begin(const std::vector<Variable> &vars) override
    {
        vars_ = vars;
        std::string err;
        if (!csv_.create(files_.csv, &err))
            return status_ = host_status(where_ + ": cannot create a temporary file in the folder of " +
                                         base_name(files_.csv) + ": " + err + ".");
        buf_.reserve(WRITE_BUFFER + 4096);
        for (size_t c = 0; c < vars_.size(); ++c) {
            if (c) buf_.push_back(',');
            append_field(buf_, vars_[c].name.data(), vars_[c].name.size());
        }
        buf_.push_back('\n');
        return 0;
    }

    void put(const OutValue *values) override
    {
        staged_.clear();
        unwritable_ = nullptr;
        for (size_t c = 0; c < vars_.size(); ++c) {
            if (c) staged_.push_back(',');
            append_value(staged_, values[c], vars_[c]);
        }
        /* A row of one empty value would be an empty line, which is no row. */
        if (staged_.empty()) staged_ = "\"\"";
        staged_.push_back('\n');
    }

    /* Rows that differ in one plain number: the text before and after that value is
       laid out once, and each row is that text around the number's own. */
    int32_t write_rows(OutValue *values, int32_t column, const double *numbers, int32_t count,
                       int32_t *written) override
    {
        *written = 0;
        if (count <= 0) return 0;
        if (column < 0 || size_t(column) >= vars_.size() || vars_[size_t(column)].kind != ValueKind::number ||
            status_ != 0 || csv_.fd < 0)
            return TableWriter::write_rows(values, column, numbers, count, written);
        unwritable_ = nullptr;
        std::string head, tail;
        for (size_t c = 0; c < size_t(column); ++c) {
            append_value(head, values[c], vars_[c]);
            head.push_back(',');
        }
        for (size_t c = size_t(column) + 1; c < vars_.size(); ++c) {
            tail.push_back(',');
            append_value(tail, values[c], vars_[c]);
        }
        tail.push_back('\n');
        if (unwritable_ != nullptr) {
            /* row by row, the first value in column order that has no text is named */
            if (unwritable_ > &vars_[size_t(column)] && std::isinf(numbers[0])) {
                unwritable_ = &vars_[size_t(column)];
                unwritable_value_ = numbers[0];
            }
            return unwritable();
        }
        const bool alone = head.empty() && tail.size() == 1;   /* the number is the whole row */
        /* Rows are laid out in a chunk and go into the buffer a chunk at a time, the
           buffer's size checked after each row as write() does, so that a flush (and a
           failing one) comes after the same row. */
        char chunk[4096];
        size_t used = 0;
        const bool short_parts = head.size() <= 32 && tail.size() <= 32;
        for (int32_t i = 0; i < count; ++i) {
            double v = numbers[i];
            if (used + head.size() + tail.size() + SHORTEST_NUMBER_MAX + 2 > sizeof chunk) {
                buf_.append(chunk, used);
                used = 0;
            }
            if (!short_parts) {
                buf_.append(head);
            } else {
                copy_upto_32(chunk + used, head.data(), uint32_t(head.size()));
                used += head.size();
            }
            char *text = short_parts ? chunk + used : chunk;
            size_t n = 0;
            if (std::isfinite(v)) {
                n = number_to_chars(v, text);
            } else if (!std::isnan(v)) {
                if (short_parts) buf_.append(chunk, used - head.size());
                unwritable_ = &vars_[size_t(column)];
                unwritable_value_ = v;
                return unwritable();
            } else if (alone) {
                text[0] = text[1] = '"';
                n = 2;
            }
            if (!short_parts) {
                buf_.append(text, n).append(tail);
            } else {
                used += n;
                copy_upto_32(chunk + used, tail.data(), uint32_t(tail.size()));
                used += tail.size();
            }
            ++rows_;   /* as write() counts it, also when the flush below fails */
            if (buf_.size() + used >= flush_at_) {
                buf_.append(chunk, used);
                used = 0;
                if (flush() != 0) return status_;
            }
            ++*written;
        }
        buf_.append(chunk, used);
        return 0;
    }

    int32_t write() override
    {
        if (status_ != 0) return status_;
        if (csv_.fd < 0) return status_ = host_status(where_ + ": the data set is not open for writing.");
        if (unwritable_ != nullptr) return unwritable();
        buf_ += staged_;
        ++rows_;
        if (buf_.size() >= flush_at_) return flush();
        return 0;
    }

    int32_t commit() override
    {
        if (status_ != 0) return status_;
        if (flush() != 0) return status_;
        std::string err;
        mode_t mode = new_file_mode(files_.csv);
        parts_trace("commit-begin");
        commit_step(STEP_SYNC_CSV);
        if (!csv_.finish(mode, &err)) return fail_write(err);
        parts_trace("commit-csv-synced");
        TempFile schema;
        std::string text = table_schema_text(vars_);
        bool made = schema.create(files_.schema, &err) && schema.write_all(text.data(), text.size(), &err);
        commit_step(STEP_SYNC_SCHEMA);
        if (!made || !schema.finish(mode, &err))
            return status_ = host_status(where_ + ": cannot write the schema " + base_name(files_.schema) +
                                         ": " + err + ".");
        /* Checked again just before: something may have taken the name since the open. */
        if (!output_target_ok(where_, files_, &err)) return status_ = host_status(err);
        if (!commit_member_files({schema.path, files_.schema, csv_.path, files_.csv}, &err))
            return status_ = host_status(where_ + ": cannot put " + base_name(files_.csv) + " and " +
                                         base_name(files_.schema) + " in place: " + err +
                                         "; the old data set is unchanged.");
        schema.path.clear();
        csv_.path.clear();
        parts_trace("commit-renamed");
        return 0;
    }

    void discard() override
    {
        csv_.remove();
        buf_.clear();
    }

    bool can_spool() const override { return true; }

    std::unique_ptr<TableWriter> spool_writer(int fd) override
    {
        auto w = std::make_unique<CsvWriter>(files_, where_);
        w->vars_ = vars_;
        w->csv_.fd = fd;   /* no path: nothing to remove, nothing to rename */
        w->flush_at_ = SPOOL_BUFFER;
        w->buf_.reserve(SPOOL_BUFFER + 4096);
        return w;
    }

    int32_t finish_spool() override
    {
        if (status_ != 0) return status_;
        return flush();
    }

    /* A part's rows after those written so far, copied as the parts' copier places them. */
    int32_t append_spool(int fd, int64_t bytes, int64_t rows) override
    {
        int64_t at = 0;
        if (begin_placing(&at) < 0) return status_ != 0 ? status_ : fail_write(std::strerror(errno));
        return end_placing(bytes, rows, place_spool(fd, bytes, csv_.fd, at));
    }

    int begin_placing(int64_t *at) override
    {
        if (status_ != 0 || csv_.fd < 0 || flush() != 0) return -1;
        off_t here = ::lseek(csv_.fd, 0, SEEK_CUR);
        if (here < 0) return -1;
        *at = int64_t(here);
        placing_at_ = *at;
        return csv_.fd;
    }

    std::string replaced_file() const override { return files_.csv; }

    int32_t end_placing(int64_t bytes, int64_t rows, int error) override
    {
        if (status_ != 0) return status_;
        if (error == SPOOL_SHORT) return fail_write("a part's rows are shorter than their worker said");
        if (error != 0) return fail_write(std::strerror(error));
        if (::lseek(csv_.fd, off_t(placing_at_ + bytes), SEEK_SET) < 0) return fail_write(std::strerror(errno));
        rows_ += rows;
        shown_rows_ += rows;   /* counted by the workers that wrote them */
        return 0;
    }

private:
    int64_t placing_at_ = 0;   /* where begin_placing put the first spool */

    /* One value's text; a value no text reads back as is noted in unwritable_. */
    void append_value(std::string &out, const OutValue &v, const Variable &var)
    {
        if (var.kind == ValueKind::string) {
            append_field(out, v.text, v.len);
            return;
        }
        if (std::isnan(v.number)) return;   /* missing: an empty value */
        size_t n = 0;
        char text[ISO_EXACT_MAX > SHORTEST_NUMBER_MAX ? ISO_EXACT_MAX : SHORTEST_NUMBER_MAX];
        if (std::isfinite(v.number))
            n = iso_text_width(var.kind) != 0 ? iso_exact_text(v.number, var.kind, text)
                                              : number_to_chars(v.number, text);
        if (n == 0 && unwritable_ == nullptr) {
            /* no text reads back as this value: write() refuses the row */
            unwritable_ = &var;
            unwritable_value_ = v.number;
        }
        out.append(text, n);
    }

    int32_t flush()
    {
        std::string err;
        if (!csv_.write_all(buf_.data(), buf_.size(), &err)) return fail_write(err);
        if (buf_.size() >= WRITE_BUFFER) csv_.start_writeback();
        buf_.clear();
        progress_add_rows(rows_ - shown_rows_);
        shown_rows_ = rows_;
        return 0;
    }
    int32_t fail_write(const std::string &err)
    {
        return status_ = host_status(where_ + ": writing " + base_name(files_.csv) + " failed: " + err + ".");
    }
    MemberFiles files_;
    std::vector<Variable> vars_;
    TempFile csv_;
    std::string buf_, staged_;
    size_t flush_at_ = WRITE_BUFFER;   /* buf_ is written out when it holds this much */
    int64_t shown_rows_ = 0;           /* rows counted on the progress line            */
};

}  // namespace

std::unique_ptr<TableWriter> open_csv_output(MemberFiles files, std::string where)
{
    return std::make_unique<CsvWriter>(std::move(files), std::move(where));
}

}  // namespace zyn
