/*
** The CSV reader (see csv_read.h). The common row (plain, of the right width, values
** that are texts that fit or short whole numbers) is converted inline in next(); every
** other row and every failure goes through out-of-line routines so that path stays
** short.
*/
#include "csv_read.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>

#include "../../core/host_core.h"
#include "../../core/text.h"
#include "csv_infer.h"
#include "csv_messages.h"
#include "csv_scan.h"
#include "csv_schema.h"
#include "csv_snapshot.h"
#include "../value_text.h"

namespace zyn {

namespace {

constexpr double k_missing = std::numeric_limits<double>::quiet_NaN();
constexpr size_t SPAN_BUFFER = size_t(64) << 10;
/* The cutting places of a file are found by a thread per this many bytes, at most
   PLACES_MAX_RANGES threads. */
constexpr int64_t PLACES_RANGE_BYTES = int64_t(2) << 20;
constexpr int64_t PLACES_MAX_RANGES = 8;

/* Readable bytes for the cells of columns before their first row: a text of length 0. */
alignas(16) constexpr char k_no_text[CELL_TEXT_SLACK] = {};

class CsvReader final : public TableReader {
public:
    CsvReader(int csv, std::string where, const std::vector<Variable> &vars,
              const std::vector<bool> &needed, size_t buffer_bytes = CsvScanner::DEFAULT_BUFFER)
        : csv_(csv), where_(std::move(where)), vars_(vars), columns_(uint32_t(vars.size())),
          cells_(vars.size(), Cell{k_no_text, 0, 0}), sc_(buffer_bytes)
    {
        for (uint32_t c = 0; c < vars.size(); ++c) {
            if (c >= needed.size() || !needed[c]) continue;
            ValueKind k = vars[c].kind;
            Conv conv = k == ValueKind::string                                 ? Conv::text
                        : k == ValueKind::number || k == ValueKind::integer ? Conv::whole_first
                                                                              : Conv::other;
            convs_.push_back({c, conv, k, uint32_t(vars[c].length), c * sizeof(CsvField), c * sizeof(Cell)});
        }
    }

    int32_t start()
    {
        std::string err;
        if (!sc_.open_fd(csv_, &err))
            return failure = status_ = host_status(where_ + ": the file cannot be opened: " + err + ".");
        if (!sc_.next()) return failure = status_ = scan_failure();   /* the header, read at open */
        return 0;
    }

    /* The rows between two places only; the header lies before them. */
    int32_t start_span(const RowPlace &from, const RowPlace &to)
    {
        std::string err;
        if (!sc_.open_range_fd(csv_, from.offset, to.offset, from.line, &err))
            return failure = status_ = host_status(where_ + ": the file cannot be opened: " + err + ".");
        return 0;
    }

    bool row_place(RowPlace *out) const override
    {
        if (!at_row) return false;
        out->offset = sc_.row_offset();
        out->line = sc_.row_line();
        return true;
    }

    /* The common row takes no call: a plain row of the right width whose values are
       texts that fit and short whole numbers. Anything else goes on in next_general
       or convert_from, called last so that this path keeps few registers. */
    int32_t next() noexcept override
    {
        if (status_ == 0 && sc_.next_plain()) [[likely]] {
            /* the row is read: one of another width is refused here, not passed over */
            if (sc_.field_count() != columns_) [[unlikely]] return ragged();
            const char *f = reinterpret_cast<const char *>(sc_.fields());
            char *cells = reinterpret_cast<char *>(cells_.data());
            const Convert *conv = convs_.data(), *const end = conv + convs_.size();
            for (; conv != end; ++conv) {
                const CsvField &x = *reinterpret_cast<const CsvField *>(f + conv->field_offset);
                Cell &cell = *reinterpret_cast<Cell *>(cells + conv->cell_offset);
                if (conv->conv == Conv::text && x.len <= conv->length) {
                    cell.text = x.p;
                    cell.len = x.len;
                } else if (conv->conv != Conv::whole_first || !short_whole(x.p, x.len, &cell.number)) {
                    return convert_from(conv);
                }
            }
            at_row = true;
            return 0;
        }
        return next_general();
    }

    int32_t skip() noexcept override
    {
        at_row = false;
        if (status_ != 0) return status_;
        if (!sc_.next()) return end_or_failure();
        if (sc_.field_count() != columns_) return ragged();
        return 0;
    }

    const Cell *cells() const override { return cells_.data(); }

private:
    /* How a used column's text becomes its cell. */
    enum class Conv : uint8_t {
        text,          /* a character value: its bytes, no longer than the variable    */
        whole_first,   /* a number or integer: short whole numbers inline, then others */
        other,         /* a date, date-time or time                                    */
    };
    struct Convert {
        uint32_t column;
        Conv conv;
        ValueKind kind;
        uint32_t length;         /* longest character value                         */
        size_t field_offset;     /* bytes from the first field to the column's      */
        size_t cell_offset;      /* bytes from the first cell to the column's       */
    };

    /* Up to eight digits and nothing else, n of them at p (the scanner's slack makes the
       8-byte load safe), converted eight at a time; false for any other text. */
    static_assert(CsvScanner::SLACK >= 8, "short_whole reads 8 bytes");
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word tricks take the first byte as the lowest");
    [[gnu::always_inline]] static bool short_whole(const char *p, uint32_t n, double *out)
    {
        if (n - 1 >= 8) return false;   /* also n == 0 */
        uint64_t w;
        std::memcpy(&w, p, 8);
        /* digit values; a borrow from a byte below '0' only reaches the bytes after it */
        uint64_t d = w - UINT64_C(0x3030303030303030);
        uint64_t first_n = ~UINT64_C(0) >> (64 - 8 * n);
        if (((d | (d + UINT64_C(0x7676767676767676))) & UINT64_C(0x8080808080808080) & first_n) != 0) return false;
        /* the digits to the top bytes, zeros below them: leading zeros change nothing */
        d <<= 64 - 8 * n;
        d = (d * 10 + (d >> 8)) & UINT64_C(0x00FF00FF00FF00FF);
        d = (d * 100 + (d >> 16)) & UINT64_C(0x0000FFFF0000FFFF);
        d = (d * 10000 + (d >> 32)) & UINT64_C(0x00000000FFFFFFFF);
        *out = double(d);
        return true;
    }

    /* Whole numbers of up to 15 digits with an optional '-' convert exactly without the
       general parser. */
    static bool whole_number(const char *p, uint32_t n, double *out)
    {
        if (n == 0 || n > 15) return false;
        uint32_t i = p[0] == '-' ? 1 : 0;
        if (i == n) return false;
        int64_t v = 0;
        for (uint32_t k = i; k < n; ++k) {
            unsigned d = unsigned(uint8_t(p[k]) - uint8_t('0'));
            if (d > 9) return false;
            v = v * 10 + int64_t(d);
        }
        *out = i ? -double(v) : double(v);
        return true;
    }

    /* Everything else: missing values, blanks around, fractions, dates. */
    static bool other_number(ValueKind kind, const char *p, uint32_t n, double *out)
    {
        std::string_view t = trim_blanks(std::string_view(p, n));
        if (t.empty()) {
            *out = k_missing;
            return true;
        }
        return parse_value(kind, t, out);
    }

    /* The rest of the row from `conv` on, every way a value can take. */
    [[gnu::noinline]] int32_t convert_from(const Convert *conv) noexcept
    {
        const CsvField *f = sc_.fields();
        Cell *cells = cells_.data();
        for (const Convert *const end = convs_.data() + convs_.size(); conv != end; ++conv) {
            const CsvField &x = f[conv->column];
            Cell &cell = cells[conv->column];
            if (conv->conv == Conv::text) {
                if (x.len > conv->length) return too_long(conv->column, x);
                cell.text = x.p;
                cell.len = x.len;
            } else if (!(conv->conv == Conv::whole_first &&
                         (short_whole(x.p, x.len, &cell.number) || whole_number(x.p, x.len, &cell.number))) &&
                       !other_number(conv->kind, x.p, x.len, &cell.number)) {
                return not_a_value(conv->column, x);
            }
        }
        at_row = true;
        return 0;
    }

    /* A row the inline path did not take: a failure before, the general tokenizer. */
    [[gnu::noinline]] int32_t next_general() noexcept
    {
        at_row = false;
        if (status_ != 0) return status_;
        if (!sc_.next()) return end_or_failure();
        if (sc_.field_count() != columns_) return ragged();
        return convert_from(convs_.data());
    }

    /* A failure's status, sticky; its text made by `text` (a failure to make it still
       fails the read). */
    template <class Text>
    [[gnu::noinline, gnu::cold]] int32_t fail(Text &&text) noexcept
    {
        at_row = false;
        try {
            status_ = host_status(text());
        } catch (...) {
            status_ = int32_t(HOST_STATUS_MASK & 0x7FFFFFFF);
        }
        return failure = status_;
    }

    [[gnu::noinline, gnu::cold]] int32_t end_or_failure() noexcept
    {
        if (sc_.error() == CsvError::none) return STATUS_EOD;
        at_row = false;
        return failure = status_ = scan_error_status(where_, sc_);
    }

    [[gnu::noinline, gnu::cold]] int32_t ragged() noexcept
    {
        return fail([&] { return ragged_text(where_, sc_, columns_); });
    }

    std::string at(uint32_t c) const
    {
        return where_ + ", line " + std::to_string(sc_.field_line(c)) + ", column " +
               std::to_string(c + 1) + ": ";
    }

    [[gnu::noinline, gnu::cold]] int32_t not_a_value(uint32_t c, const CsvField &f) noexcept
    {
        return fail([&] {
            return at(c) + "'" + shown_value(f.p, f.len) + "' is not " + kind_noun(vars_[c].kind) +
                   " for numeric variable " + vars_[c].name + ".";
        });
    }

    [[gnu::noinline, gnu::cold]] int32_t too_long(uint32_t c, const CsvField &f) noexcept
    {
        return fail([&] {
            return at(c) + "the value of " + std::to_string(f.len) + " bytes is longer than the length " +
                   std::to_string(vars_[c].length) + " of character variable " + vars_[c].name + ".";
        });
    }

    int32_t scan_failure() const { return scan_error_status(where_, sc_); }

    int csv_;   /* the member's CSV, held open by its CsvInput; the scanner reads a duplicate */
    std::string where_;
    const std::vector<Variable> &vars_;
    uint32_t columns_;
    std::vector<Convert> convs_;
    std::vector<Cell> cells_;
    CsvScanner sc_;
    int32_t status_ = 0;
};

class CsvInput final : public InputTable {
public:
    CsvInput(MemberFiles files, std::string where) : files_(std::move(files)), where_(std::move(where)) {}

    bool describe(std::string *error)
    {
        if (!take_member_snapshot(files_, where_, &snap_, error)) return false;
        CsvScanner sc(size_t(1) << 16);
        std::string err;
        if (!sc.open_fd(snap_.csv.get(), &err)) {
            *error = where_ + ": the file cannot be opened: " + err + ".";
            return false;
        }
        if (!sc.next()) {
            *error = sc.error() != CsvError::none ? scan_error_at_open(where_, sc)
                                                  : where_ + ": the file is empty: it has no header row.";
            return false;
        }
        std::vector<std::string> names;
        /* upper-cased name -> its column: a header of many columns is checked in one pass */
        std::unordered_map<std::string, uint32_t> seen;
        seen.reserve(sc.field_count());
        for (uint32_t c = 0; c < sc.field_count(); ++c) {
            std::string n(sc.fields()[c].p, sc.fields()[c].len);
            if (n.empty()) {
                *error = where_ + ": column " + std::to_string(c + 1) + " has no name in the header row.";
                return false;
            }
            if (n.size() > size_t(MAX_TEXT_WIDTH)) {
                *error = where_ + ": the name of column " + std::to_string(c + 1) + " is too long.";
                return false;
            }
            auto [at, added] = seen.emplace(upper(n), c);
            if (!added) {
                *error = where_ + ": columns " + std::to_string(at->second + 1) + " and " +
                         std::to_string(c + 1) + " are both named " + n + ".";
                return false;
            }
            names.push_back(std::move(n));
        }

        std::vector<SchemaField> schema;
        if (snap_.schema_exists) {
            std::string why = snap_.schema_error;
            std::string sname = base_name(files_.schema);
            if (!why.empty() || !parse_table_schema(snap_.schema_text, &schema, &why)) {
                *error = where_ + ": the schema " + sname + " " + why + ".";
                return false;
            }
            if (schema.size() != names.size()) {
                *error = where_ + ": the schema " + sname + " lists " + std::to_string(schema.size()) +
                         " fields but the file has " + std::to_string(names.size()) + " columns.";
                return false;
            }
            for (size_t c = 0; c < names.size(); ++c)
                if (!same_nocase(schema[c].name, names[c]) && !same_nocase(schema[c].name, schema_form_of(names[c]))) {
                    *error = where_ + ": column " + std::to_string(c + 1) + " is named " + names[c] +
                             " in the file but " + schema[c].name + " in the schema " + sname + ".";
                    return false;
                }
        }

        bool need_inference = !snap_.schema_exists;
        for (const SchemaField &f : schema)
            if (f.kind == ValueKind::string && !f.max_length) need_inference = true;
        const Inferred *inf = nullptr;
        if (need_inference) {
            inf = inferred_for(snap_.csv.get(), where_, error);
            if (inf == nullptr) return false;
            rows_ = inf->rows;
        }

        vars_.resize(names.size());
        for (size_t c = 0; c < names.size(); ++c) {
            Variable &v = vars_[c];
            v.name = names[c];
            if (snap_.schema_exists) {
                v.kind = schema[c].kind;
                v.label = schema[c].title;
                v.format = schema[c].format;
            } else {
                v.kind = inf->kind[c];
            }
            if (v.kind == ValueKind::string) {
                int64_t len = snap_.schema_exists && schema[c].max_length ? *schema[c].max_length
                                                                            : inf->max_len[c];
                v.length = int32_t(std::max<int64_t>(len, 1));
                v.text_width = std::min(v.length, MAX_TEXT_WIDTH);
                continue;
            }
            v.length = 8;
            v.text_width = iso_text_width(v.kind);
            if (v.text_width == 0) {
                int w, d;
                bool fixed;
                v.text_width = NUMERIC_TEXT_WIDTH;
                if (parse_format_width(v.format, &w, &d, &fixed)) {
                    v.text_width = w;
                    if (fixed) v.decimals = d;
                }
            }
        }
        return true;
    }

    const std::vector<Variable> &variables() const override { return vars_; }

    int64_t row_count(int32_t *status) override
    {
        if (rows_ >= 0) return rows_;
        std::string err;
        int64_t n = counted_rows(snap_.csv.get(), where_, &err);
        if (n < 0) {
            *status = host_status(err);
            return -1;
        }
        return rows_ = n;
    }

    std::unique_ptr<TableReader> reader(const std::vector<bool> &needed) override
    {
        auto r = std::make_unique<CsvReader>(snap_.csv.get(), where_, vars_, needed);
        r->start();   /* a failure stays in the reader and is its first result */
        return r;
    }

    bool file_identity(uint64_t *device, uint64_t *inode) const override
    {
        struct stat st;
        if (::fstat(snap_.csv.get(), &st) != 0) return false;
        *device = uint64_t(st.st_dev);
        *inode = uint64_t(st.st_ino);
        return true;
    }

    int64_t byte_size() const override
    {
        struct stat st;
        return ::fstat(snap_.csv.get(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
    }

    bool cut_places(int64_t first_row, int64_t last_row, const std::vector<int64_t> &positions, RowCuts *out,
                    int32_t *status) override
    {
        CsvPlaces found;
        std::string err;
        /* A large file is read in ranges by several threads at once (all joined before
           any worker is started). */
        int64_t size = byte_size();
        int32_t ranges = size >= PLACES_RANGE_BYTES
                             ? int32_t(std::clamp<int64_t>(std::min<int64_t>(std::thread::hardware_concurrency(),
                                                                             size / PLACES_RANGE_BYTES),
                                                           1, PLACES_MAX_RANGES))
                             : 1;
        if (!csv_places(snap_.csv.get(), first_row, last_row, positions, &found, &err, ranges)) {
            *status = host_status(where_ + ": the file cannot be read: " + err + ".");
            return false;
        }
        auto place = [](const CsvPlace &p) { return RowPlace{p.offset, p.line, p.rows}; };
        out->first = place(found.first);
        out->end = place(found.end);
        out->at.clear();
        for (const CsvPlace &p : found.at) out->at.push_back(place(p));
        return true;
    }

    std::unique_ptr<TableReader> span_reader(const std::vector<bool> &needed, const RowPlace &from,
                                             const RowPlace &to) override
    {
        /* Many parts are read at once, each by a process of its own: a smaller buffer
           keeps each worker's own memory small at the same speed. */
        auto r = std::make_unique<CsvReader>(snap_.csv.get(), where_, vars_, needed, SPAN_BUFFER);
        r->start_span(from, to);
        return r;
    }

private:
    MemberFiles files_;
    MemberSnapshot snap_;   /* the files of one commit: every read goes through them */
    std::string where_;
    std::vector<Variable> vars_;
    int64_t rows_ = -1;
};

}  // namespace

std::unique_ptr<InputTable> open_csv_input(MemberFiles files, std::string where, std::string *error)
{
    auto t = std::make_unique<CsvInput>(std::move(files), std::move(where));
    if (!t->describe(error)) return nullptr;
    return t;
}

}  // namespace zyn
