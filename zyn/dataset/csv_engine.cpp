/*
** The CSV engine (see csv_engine.h): finding members, describing them from the header,
** the schema or inference, streaming rows as cells with their conversions and errors,
** and writing new members through temporary files.
*/
#include "csv_engine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "../core/host_core.h"
#include "csv_scan.h"
#include "csv_schema.h"
#include "value_text.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

constexpr double k_missing = std::numeric_limits<double>::quiet_NaN();
constexpr size_t WRITE_BUFFER = size_t(1) << 20;
constexpr size_t MAX_SHOWN_VALUE = 40;   /* bytes of a bad value quoted in a message */

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool same_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string base_name(const std::string &path) { return fs::path(path).filename().string(); }

/* The files of a member: its CSV and where its schema is or would be. */
struct MemberFiles {
    std::string csv;
    std::string schema;
    bool schema_exists = false;
};

std::string schema_path_for_csv(const std::string &csv)
{
    std::string s = csv;
    if (s.size() > 4 && same_nocase(std::string_view(s).substr(s.size() - 4), ".csv"))
        s.resize(s.size() - 4);
    return s + ".schema.json";
}

bool locate(const Location &loc, bool for_output, MemberFiles *out, std::string *error)
{
    if (!loc.path.empty()) {
        out->csv = loc.path;
        out->schema = schema_path_for_csv(loc.path);
        std::error_code ec;
        out->schema_exists = fs::is_regular_file(out->schema, ec);
        if (!for_output && !fs::is_regular_file(loc.path, ec)) {
            *error = "Data set " + loc.display + " does not exist.";
            return false;
        }
        return true;
    }
    std::error_code ec;
    if (!fs::is_directory(loc.folder, ec)) {
        *error = "The folder " + loc.folder + " of data set " + loc.display + " does not exist.";
        return false;
    }
    std::string why;
    auto csv = find_file_nocase(loc.folder, loc.member + ".csv", &why);
    if (!why.empty()) {
        *error = "Data set " + loc.display + ": " + why;
        return false;
    }
    if (!csv && !for_output) {
        *error = "Data set " + loc.display + " does not exist (no " + lower(loc.member) +
                 ".csv in " + loc.folder + ").";
        return false;
    }
    out->csv = csv ? *csv : (fs::path(loc.folder) / (lower(loc.member) + ".csv")).string();
    auto schema = find_file_nocase(loc.folder, loc.member + ".schema.json", &why);
    if (!why.empty()) {
        *error = "Data set " + loc.display + ": " + why;
        return false;
    }
    out->schema_exists = schema.has_value();
    out->schema = schema ? *schema : (fs::path(loc.folder) / (lower(loc.member) + ".schema.json")).string();
    return true;
}

/* "Data set WORK.TX (tx.csv)" or, for a path, "Data set 'x/tx.csv'". */
std::string where_text(const Location &loc, const std::string &csv)
{
    if (!loc.path.empty()) return "Data set " + loc.display;
    return "Data set " + loc.display + " (" + base_name(csv) + ")";
}

std::string shown_value(const char *p, size_t n)
{
    if (n <= MAX_SHOWN_VALUE) return std::string(p, n);
    return std::string(p, MAX_SHOWN_VALUE) + "...";
}

/* The message of a tokenizer failure. */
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
    uint32_t col = got > columns ? columns + 1 : got + 1;
    int64_t line = got > columns ? sc.field_line(columns) : sc.row_line();
    return where + ", line " + std::to_string(line) + ", column " + std::to_string(col) +
           ": the row has " + std::to_string(got) + (got == 1 ? " value" : " values") +
           " but the header names " + std::to_string(columns) + " variables.";
}

/* ---- what is known about a file, cached across opens ---- */

struct FileKey {
    std::string path;
    int64_t size;
    int64_t mtime_ns;
    bool operator<(const FileKey &o) const
    {
        return std::tie(path, size, mtime_ns) < std::tie(o.path, o.size, o.mtime_ns);
    }
};

struct Inferred {
    std::vector<uint32_t> max_len;      /* per column: longest value in bytes          */
    std::vector<ValueKind> kind;        /* per column: inferred kind                   */
    int64_t rows = 0;
};

std::map<FileKey, Inferred> &inferred_cache()
{
    static std::map<FileKey, Inferred> c;
    return c;
}
std::map<FileKey, int64_t> &count_cache()
{
    static std::map<FileKey, int64_t> c;
    return c;
}

bool file_key(const std::string &path, FileKey *key)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    key->path = ec ? path : abs.lexically_normal().string();
    key->size = int64_t(st.st_size);
    key->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

/* Per-column state of inference. */
struct ColumnGuess {
    bool any = false, all_number = true, all_date = true, all_datetime = true;
    uint32_t max_len = 0;

    void see(const char *p, uint32_t n)
    {
        if (n > max_len) max_len = n;
        if (!all_number && !all_datetime) return;
        std::string_view t = trim_blanks(std::string_view(p, n));
        if (t.empty()) return;
        any = true;
        double v;
        if (all_number && !parse_number(t, &v)) all_number = false;
        if (all_datetime) {
            if (parse_iso_date(t, &v)) return;
            all_date = false;
            if (!parse_iso_datetime(t, &v)) all_datetime = false;
        }
    }
    ValueKind kind() const
    {
        if (!any || all_number) return ValueKind::number;
        if (all_date) return ValueKind::date;
        if (all_datetime) return ValueKind::datetime;
        return ValueKind::string;
    }
};

/* One full pass: kinds and longest values of every column, and the row count. */
bool infer_file(const std::string &csv, const std::string &where, Inferred *out, std::string *error)
{
    CsvScanner sc;
    if (!sc.open(csv, error)) {
        *error = where + ": the file cannot be opened: " + *error + ".";
        return false;
    }
    if (!sc.next()) {
        *error = sc.error() != CsvError::none ? scan_error_text(where, sc)
                                              : where + ": the file is empty: it has no header row.";
        return false;
    }
    uint32_t columns = sc.field_count();
    std::vector<ColumnGuess> guess(columns);
    int64_t rows = 0;
    while (sc.next()) {
        if (sc.field_count() != columns) {
            *error = ragged_text(where, sc, columns);
            return false;
        }
        const CsvField *f = sc.fields();
        for (uint32_t c = 0; c < columns; ++c) guess[c].see(f[c].p, f[c].len);
        ++rows;
    }
    if (sc.error() != CsvError::none) {
        *error = scan_error_text(where, sc);
        return false;
    }
    out->rows = rows;
    out->kind.resize(columns);
    out->max_len.resize(columns);
    for (uint32_t c = 0; c < columns; ++c) {
        out->kind[c] = guess[c].kind();
        out->max_len[c] = guess[c].max_len;
    }
    return true;
}

/* ---- reading ---- */

/* Readable bytes for the cells of columns before their first row: a text of length 0. */
alignas(16) constexpr char k_no_text[CELL_TEXT_SLACK] = {};

class CsvReader final : public TableReader {
public:
    CsvReader(std::string csv, std::string where, const std::vector<Variable> &vars,
              const std::vector<bool> &needed)
        : csv_(std::move(csv)), where_(std::move(where)), vars_(vars), columns_(uint32_t(vars.size())),
          cells_(vars.size(), Cell{k_no_text, 0, 0})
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
        if (!sc_.open(csv_, &err))
            return failure = status_ = host_status(where_ + ": the file cannot be opened: " + err + ".");
        if (!sc_.next()) return failure = status_ = scan_failure();   /* the header, read at open */
        return 0;
    }

    /* The common row takes no call: a plain row of the right width whose values are
       texts that fit and short whole numbers. Anything else goes on in next_general
       or convert_from, called last so that this path keeps few registers. */
    int32_t next() noexcept override
    {
        if (status_ == 0 && sc_.next_plain() && sc_.field_count() == columns_) [[likely]] {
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
        return fail([&] { return scan_error_text(where_, sc_); });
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

    int32_t scan_failure() const { return host_status(scan_error_text(where_, sc_)); }

    std::string csv_, where_;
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
        CsvScanner sc(size_t(1) << 16);
        std::string err;
        if (!sc.open(files_.csv, &err)) {
            *error = where_ + ": the file cannot be opened: " + err + ".";
            return false;
        }
        if (!sc.next()) {
            *error = sc.error() != CsvError::none ? scan_error_text(where_, sc)
                                                  : where_ + ": the file is empty: it has no header row.";
            return false;
        }
        std::vector<std::string> names;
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
            for (uint32_t k = 0; k < c; ++k)
                if (same_nocase(names[k], n)) {
                    *error = where_ + ": columns " + std::to_string(k + 1) + " and " +
                             std::to_string(c + 1) + " are both named " + n + ".";
                    return false;
                }
            names.push_back(std::move(n));
        }

        std::vector<SchemaField> schema;
        if (files_.schema_exists) {
            std::string why;
            std::string sname = base_name(files_.schema);
            if (!read_table_schema(files_.schema, &schema, &why)) {
                *error = where_ + ": the schema " + sname + " " + why + ".";
                return false;
            }
            if (schema.size() != names.size()) {
                *error = where_ + ": the schema " + sname + " lists " + std::to_string(schema.size()) +
                         " fields but the file has " + std::to_string(names.size()) + " columns.";
                return false;
            }
            for (size_t c = 0; c < names.size(); ++c)
                if (!same_nocase(schema[c].name, names[c])) {
                    *error = where_ + ": column " + std::to_string(c + 1) + " is named " + names[c] +
                             " in the file but " + schema[c].name + " in the schema " + sname + ".";
                    return false;
                }
        }

        bool need_inference = !files_.schema_exists;
        for (const SchemaField &f : schema)
            if (f.kind == ValueKind::string && !f.max_length) need_inference = true;
        const Inferred *inf = nullptr;
        if (need_inference) {
            inf = inferred(error);
            if (inf == nullptr) return false;
            rows_ = inf->rows;
        }

        vars_.resize(names.size());
        for (size_t c = 0; c < names.size(); ++c) {
            Variable &v = vars_[c];
            v.name = names[c];
            if (files_.schema_exists) {
                v.kind = schema[c].kind;
                v.label = schema[c].title;
                v.format = schema[c].format;
            } else {
                v.kind = inf->kind[c];
            }
            if (v.kind == ValueKind::string) {
                int64_t len = files_.schema_exists && schema[c].max_length ? *schema[c].max_length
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
        FileKey key;
        if (!file_key(files_.csv, &key)) {
            *status = host_status(where_ + ": the file cannot be examined: " + std::strerror(errno) + ".");
            return -1;
        }
        auto it = count_cache().find(key);
        if (it != count_cache().end()) return rows_ = it->second;
        std::string err;
        int64_t n = count_csv_rows(files_.csv, &err);
        if (n < 0) {
            *status = host_status(where_ + ": the file cannot be read: " + err + ".");
            return -1;
        }
        count_cache()[key] = n;
        return rows_ = n;
    }

    std::unique_ptr<TableReader> reader(const std::vector<bool> &needed) override
    {
        auto r = std::make_unique<CsvReader>(files_.csv, where_, vars_, needed);
        r->start();   /* a failure stays in the reader and is its first result */
        return r;
    }

private:
    const Inferred *inferred(std::string *error)
    {
        FileKey key;
        if (!file_key(files_.csv, &key)) {
            *error = where_ + ": the file cannot be examined: " + std::strerror(errno) + ".";
            return nullptr;
        }
        auto it = inferred_cache().find(key);
        if (it != inferred_cache().end()) return &it->second;
        Inferred inf;
        if (!infer_file(files_.csv, where_, &inf, error)) return nullptr;
        count_cache()[key] = inf.rows;
        return &(inferred_cache()[key] = std::move(inf));
    }

    MemberFiles files_;
    std::string where_;
    std::vector<Variable> vars_;
    int64_t rows_ = -1;
};

/* ---- writing ---- */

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

/* ---- temporary files ---- */

/* A temporary of file F is `.F.<pid>@<host>.XXXXXX`: the process and the machine that
   write it, so that a later writer can tell a temporary left by a writer that died
   (its process is gone) from one being written (on this machine or another sharing the
   folder). */
constexpr size_t MAX_HOST_TAG = 32;
constexpr size_t TEMP_SUFFIX = 7;   /* ".XXXXXX" of mkostemp */

/* This machine's name as it appears in temporary names: letters, digits and '-'. */
const std::string &host_tag()
{
    static const std::string tag = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::string("localhost");
        std::string t;
        for (const char *p = name; *p != '\0' && t.size() < MAX_HOST_TAG; ++p) {
            char c = *p;
            bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            t.push_back(plain ? c : '-');
        }
        return t;
    }();
    return tag;
}

std::string temp_owner_tag() { return std::to_string(::getpid()) + "@" + host_tag(); }

/* The process of this machine that wrote `entry` as a temporary of `file_name` (matched
   without regard to case, as members are), or 0 when `entry` is no such temporary. */
pid_t temp_owner(std::string_view entry, std::string_view file_name)
{
    if (entry.size() < 1 + file_name.size() + 1 + TEMP_SUFFIX || entry[0] != '.' ||
        !same_nocase(entry.substr(1, file_name.size()), file_name) || entry[1 + file_name.size()] != '.')
        return 0;
    std::string_view rest = entry.substr(2 + file_name.size());
    if (rest.size() <= TEMP_SUFFIX || rest[rest.size() - TEMP_SUFFIX] != '.') return 0;
    std::string_view owner = rest.substr(0, rest.size() - TEMP_SUFFIX);
    size_t at = owner.find('@');
    if (at == 0 || at == std::string_view::npos || at > 9 || owner.substr(at + 1) != host_tag()) return 0;
    pid_t pid = 0;
    for (char c : owner.substr(0, at)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

/* Removes the temporaries of these files (names in `folder`) whose writing process no
   longer exists; those of live processes, of other machines and of other files stay. */
void remove_stale_temporaries(const std::string &folder, const std::vector<std::string> &file_names)
{
    std::error_code ec;
    pid_t self = ::getpid();
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] != '.') continue;
        for (const std::string &f : file_names) {
            pid_t pid = temp_owner(name, f);
            if (pid <= 0 || pid == self) continue;
            if (::kill(pid, 0) != 0 && errno == ESRCH) {
                std::error_code rm;
                fs::remove(it->path(), rm);
            }
            break;
        }
    }
}

/* A temporary file beside the final one; removed unless renamed into place. */
struct TempFile {
    std::string path;
    int fd = -1;

    bool create(const std::string &final_path, std::string *error)
    {
        fs::path f(final_path);
        std::string templ =
            (f.parent_path() / ("." + f.filename().string() + "." + temp_owner_tag() + ".XXXXXX")).string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        fd = ::mkostemp(buf.data(), O_CLOEXEC);
        if (fd < 0) {
            *error = std::strerror(errno);
            return false;
        }
        path.assign(buf.data());
        return true;
    }
    bool write_all(const char *p, size_t n, std::string *error)
    {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                *error = std::strerror(errno);
                return false;
            }
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    /* Flushes to disk, gives the final file's mode, closes. */
    bool finish(mode_t mode, std::string *error)
    {
        if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
            *error = std::strerror(errno);
            return false;
        }
        int rc = ::close(fd);
        fd = -1;
        if (rc != 0) {
            *error = std::strerror(errno);
            return false;
        }
        return true;
    }
    void remove()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!path.empty()) ::unlink(path.c_str());
        path.clear();
    }
    ~TempFile() { remove(); }
};

mode_t new_file_mode(const std::string &existing)
{
    struct stat st;
    if (::stat(existing.c_str(), &st) == 0) return st.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

class CsvWriter final : public TableWriter {
public:
    CsvWriter(MemberFiles files, std::string where) : files_(std::move(files)), where_(std::move(where)) {}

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
        for (int32_t i = 0; i < count; ++i) {
            double v = numbers[i];
            char text[SHORTEST_NUMBER_MAX];
            size_t n = 0;
            if (std::isfinite(v)) {
                n = number_to_chars(v, text);
            } else if (!std::isnan(v)) {
                unwritable_ = &vars_[size_t(column)];
                unwritable_value_ = v;
                return unwritable();
            } else if (alone) {
                text[0] = text[1] = '"';
                n = 2;
            }
            buf_.append(head).append(text, n).append(tail);
            ++rows_;   /* as write() counts it, also when the flush below fails */
            if (buf_.size() >= WRITE_BUFFER && flush() != 0) return status_;
            ++*written;
        }
        return 0;
    }

    int32_t write() override
    {
        if (status_ != 0) return status_;
        if (csv_.fd < 0) return status_ = host_status(where_ + ": the data set is not open for writing.");
        if (unwritable_ != nullptr) return unwritable();
        buf_ += staged_;
        ++rows_;
        if (buf_.size() >= WRITE_BUFFER) return flush();
        return 0;
    }

    int32_t commit() override
    {
        if (status_ != 0) return status_;
        if (flush() != 0) return status_;
        std::string err;
        mode_t mode = new_file_mode(files_.csv);
        if (!csv_.finish(mode, &err)) return fail_write(err);
        TempFile schema;
        std::string text = table_schema_text(vars_);
        if (!schema.create(files_.schema, &err) || !schema.write_all(text.data(), text.size(), &err) ||
            !schema.finish(mode, &err))
            return status_ = host_status(where_ + ": cannot write the schema " + base_name(files_.schema) +
                                         ": " + err + ".");
        /* The schema goes first. A writer stopped between the two renames leaves the old
           CSV, whole, under the new schema: the reader compares the schema's fields with
           the header, so a changed layout is refused when the member is next opened, and
           a layout that is the same describes the old rows as the new ones would be. (The
           other order could leave new rows under the old schema, or, for a first schema,
           under inferred types.) The folder is synced between the renames, so that they
           reach the disk in this order too. */
        if (::rename(schema.path.c_str(), files_.schema.c_str()) != 0)
            return status_ = host_status(where_ + ": cannot put " + base_name(files_.schema) +
                                         " in place: " + std::strerror(errno) + ".");
        schema.path.clear();
        sync_folder();
        if (between_renames_hook()) between_renames_hook()();
        if (::rename(csv_.path.c_str(), files_.csv.c_str()) != 0)
            return status_ = host_status(where_ + ": cannot put " + base_name(files_.csv) + " in place: " +
                                         std::strerror(errno) + "; its schema " + base_name(files_.schema) +
                                         " already describes the new data set.");
        csv_.path.clear();
        sync_folder();
        return 0;
    }

    void discard() override
    {
        csv_.remove();
        buf_.clear();
    }

    int64_t rows_written() const override { return rows_; }

private:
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

    [[gnu::noinline, gnu::cold]] int32_t unwritable() const
    {
        const std::string name = unwritable_->name;
        if (!std::isfinite(unwritable_value_))
            return host_status(where_ + ": numeric variable " + name +
                               " has an infinite value, which the data set cannot hold; the row is not written.");
        char num[SHORTEST_NUMBER_MAX];
        std::string shown(num, number_to_chars(unwritable_value_, num));
        return host_status(where_ + ": numeric variable " + name + " has the value " + shown + ", which is not " +
                           kind_noun(unwritable_->kind) + "; the row is not written.");
    }

    int32_t flush()
    {
        std::string err;
        if (!csv_.write_all(buf_.data(), buf_.size(), &err)) return fail_write(err);
        buf_.clear();
        return 0;
    }
    int32_t fail_write(const std::string &err)
    {
        return status_ = host_status(where_ + ": writing " + base_name(files_.csv) + " failed: " + err + ".");
    }
    void sync_folder()
    {
        std::string dir = fs::path(files_.csv).parent_path().string();
        int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    MemberFiles files_;
    std::string where_;
    std::vector<Variable> vars_;
    TempFile csv_;
    std::string buf_, staged_;
    const Variable *unwritable_ = nullptr;   /* the staged row holds a value no text reads back as */
    double unwritable_value_ = 0;
    int64_t rows_ = 0;
    int32_t status_ = 0;
};

class CsvEngine final : public StorageEngine {
public:
    const char *name() const override { return "CSV"; }

    bool has_member(const Location &loc) const override
    {
        MemberFiles f;
        std::string err;
        return locate(loc, false, &f, &err);
    }

    std::unique_ptr<InputTable> open_input(const Location &loc, std::string *error) override
    {
        MemberFiles f;
        if (!locate(loc, false, &f, error)) return nullptr;
        std::string where = where_text(loc, f.csv);
        auto t = std::make_unique<CsvInput>(std::move(f), std::move(where));
        if (!t->describe(error)) return nullptr;
        return t;
    }

    std::unique_ptr<TableWriter> open_output(const Location &loc, std::string *error) override
    {
        MemberFiles f;
        if (!locate(loc, true, &f, error)) return nullptr;
        remove_stale_temporaries(fs::path(f.csv).parent_path().string(), {base_name(f.csv), base_name(f.schema)});
        std::string where = where_text(loc, f.csv);
        return std::make_unique<CsvWriter>(std::move(f), std::move(where));
    }
};

}  // namespace

std::optional<std::string> find_file_nocase(const std::string &folder, const std::string &file_name,
                                            std::string *error)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (same_nocase(it->path().filename().string(), file_name)) found.push_back(it->path().string());
    if (found.empty()) return std::nullopt;
    if (found.size() > 1) {
        std::sort(found.begin(), found.end());
        *error = "both " + base_name(found[0]) + " and " + base_name(found[1]) + " match; rename one of them.";
        return std::nullopt;
    }
    return found[0];
}

std::function<void()> &between_renames_hook()
{
    static std::function<void()> hook;
    return hook;
}

void clear_csv_cache()
{
    inferred_cache().clear();
    count_cache().clear();
}

StorageEngine &csv_engine()
{
    static CsvEngine e;
    return e;
}

}  // namespace zyn
