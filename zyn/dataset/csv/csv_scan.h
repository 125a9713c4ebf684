/*
** The CSV tokenizer: RFC 4180 rows (quoted fields, doubled quotes, embedded line ends,
** CRLF, LF, or CR alone throughout a file) streamed from a file through one large buffer that grows only for a row
** longer than itself, up to MAX_ROW. Fields point into the buffer, unescaped in place, and stay valid
** until the next row. Lines holding nothing (or only CR) are not rows. A UTF-8 byte
** order mark at the start of the file is skipped. Also the fast row counter that
** ds_info uses: the same row rules, counted a 64-byte block at a time.
*/
#ifndef ZYN_DATASET_CSV_SCAN_H
#define ZYN_DATASET_CSV_SCAN_H

#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zyn {

/* One field of the current row. */
struct CsvField {
    const char *p;
    uint32_t len;
};

/* Why a row could not be read. */
enum class CsvError {
    none,
    unterminated_quote,   /* a quoted field runs to the end of the file          */
    after_quote,          /* a character other than , or a line end after "..."   */
    quote_in_field,       /* a quote inside an unquoted field                     */
    io,                   /* the file could not be read                           */
    too_long,             /* a row longer than CsvScanner::MAX_ROW                */
    no_memory,            /* the buffer for a long row could not be allocated     */
};

class CsvScanner {
public:
    /* Bytes after the sentinel: vector loads from any byte of the data stay inside. */
    static constexpr size_t SLACK = 64;
    static constexpr size_t DEFAULT_BUFFER = size_t(1) << 20;
    /* The longest row: the buffer grows to hold a row up to this, never beyond, and a
       longer row is refused once this much of it is read. */
    static constexpr size_t MAX_ROW = size_t(256) << 20;

    explicit CsvScanner(size_t buffer_bytes = DEFAULT_BUFFER);
    ~CsvScanner();
    CsvScanner(const CsvScanner &) = delete;
    CsvScanner &operator=(const CsvScanner &) = delete;

    /* Opens the file; false with *error (the system's reason) when it cannot. */
    bool open(const std::string &path, std::string *error);
    /* Reads the file open as `fd` (which stays the caller's: the scanner reads through a
       duplicate, at offsets of its own, so several scanners may read one open file). */
    bool open_fd(int fd, std::string *error);
    /* Opens the file to read the bytes [begin, end) only, as if they were the whole of
       it: `begin` is the start of a line outside quotes, numbered `first_line`; no byte
       order mark is looked for. end -1: to the end of the file. */
    bool open_range(const std::string &path, int64_t begin, int64_t end, int64_t first_line,
                    std::string *error);
    bool open_range_fd(int fd, int64_t begin, int64_t end, int64_t first_line, std::string *error);

    /* Reads the next row into fields(); false at the end of the file or on an error
       (error() tells which). */
    [[gnu::always_inline]] bool next()
    {
#if defined(__SSE2__)
        if (started_ && error_ == CsvError::none && plain_row()) return true;
#endif
        return next_slow();
    }

#if defined(__SSE2__)
    /* The inline part of next() alone, for a caller that knows the scanner has read a
       row and has no error: true with the next row read when it is a plain row, false
       (nothing consumed) when next() must read it. */
    [[gnu::always_inline]] bool next_plain() { return plain_row(); }
#endif

    const CsvField *fields() const { return fields_.data(); }
    uint32_t field_count() const { return count_; }
    /* Physical line (from 1) where the current row, or the failed row, starts. */
    int64_t row_line() const { return row_line_; }
    /* Physical line where field k (from 0) of the current row starts. */
    int64_t field_line(uint32_t k) const;

    /* Byte offset in the file where the current row starts. */
    int64_t row_offset() const { return file_base_ + (row_begin_ - buf_.data()); }

    CsvError error() const { return error_; }
    uint32_t error_field() const { return error_field_; }   /* from 0 */
    int64_t error_line() const { return error_line_; }
    const std::string &io_error() const { return io_error_; }

private:
#if defined(__SSE2__)
    /* The common row, inline: no quote, not empty, ending before the data does. Per
       16-byte block, three compares give masks of commas, line ends and quotes; the
       commas up to the first line end are the ends of fields. False leaves everything
       as it was for the general parser. */
    [[gnu::always_inline]] bool plain_row()
    {
        char *const base = buf_.data();
        char *const p = base + pos_;
        if (*p == '\n' || *p == '\r') return false;   /* empty line, or the end of the data */
        const __m128i comma = _mm_set1_epi8(','), nl = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"');
        CsvField *const fields = fields_.data();
        /* a block ends at most BLOCK_FIELDS fields: room for them is tested once a block */
        CsvField *const last_start = fields + (fields_.size() - BLOCK_FIELDS);
        CsvField *out = fields;
        const char *block = p, *fs = p;
        for (;;) {
            if (out > last_start) return false;
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
            unsigned mc = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
            unsigned mn = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)));
            unsigned mq = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
            unsigned upto = mn != 0 ? mn ^ (mn - 1) : 0xFFFFu;   /* bits up to the first line end */
            if ((mq & upto) != 0) return false;
            for (mc &= upto; mc != 0; mc &= mc - 1) {
                const char *q = block + __builtin_ctz(mc);
                out->p = fs;
                out->len = uint32_t(q - fs);
                ++out;
                fs = q + 1;
            }
            if (mn != 0) {
                const char *q = block + __builtin_ctz(mn);
                if (q == base + end_) return false;   /* the sentinel: the row may go on */
                /* q > p, since the row does not start with a line end; q[-1] is then the
                   field's last byte or the comma before an empty field */
                const char *fe = q - (q[-1] == '\r');
                out->p = fs;
                out->len = uint32_t(fe - fs);
                count_ = uint32_t(out - fields) + 1;
                row_begin_ = p;
                row_line_ = line_++;
                pos_ = size_t(q + 1 - base);
                return true;
            }
            block += 16;
        }
    }
#endif

    /* Fields one 16-byte block of plain_row can end, and a spare. */
    static constexpr uint32_t BLOCK_FIELDS = 17;

    enum class Step { row, more, fail };
    /* How a field of the general parser ended. */
    enum class FieldEnd { comma, row, more, fail };
    /* A row from pos_ by the general rules, in phases: the empty lines before it, the
       vector scan of a row without quotes, else field by field. Step::more: the buffer
       ends inside the row (refill, then parse it again). */
    Step parse_row();
    bool skip_empty_lines(char *&p, int64_t &line, Step *stop);
    bool vector_row(char *p, int64_t line);
    Step general_row(char *p, int64_t line);
    FieldEnd quoted_field(char *&p, int64_t &line, uint32_t k);
    FieldEnd unquoted_field(char *&p, int64_t &line, uint32_t k);
    void unescape_fields(uint32_t count);
    bool next_slow();           /* read_row, an allocation failure its error           */
    bool read_row();
    bool refill();              /* keeps the bytes from row_begin_ on; false: I/O error */
    CsvField &field_slot(uint32_t k)
    {
        if (k >= fields_.size()) grow_fields(k);
        return fields_[k];
    }
    void grow_fields(uint32_t k);
    void unescape(uint32_t k);
    Step fail(CsvError e, uint32_t field, int64_t line);

    int fd_ = -1;
    std::vector<char> buf_;     /* data, one sentinel '\n', then SLACK readable bytes   */
    size_t pos_ = 0;            /* first byte not yet consumed                          */
    size_t end_ = 0;            /* bytes of data in buf_                                */
    bool eof_ = false;
    int64_t file_base_ = 0;     /* file offset of buf_[0]                               */
    int64_t read_at_ = 0;       /* file offset of the next byte to read                 */
    int64_t left_ = -1;         /* bytes of the range still to read; -1: no range       */
    bool ranged_ = false;       /* opened by open_range                                 */
    bool started_ = false;      /* byte order mark handled                              */
    bool cr_only_ = false;      /* lines end in CR alone: each CR read is taken for LF   */
    int64_t line_ = 1;          /* physical line at pos_                                */
    int64_t row_line_ = 1;
    const char *row_begin_ = nullptr;
    std::vector<CsvField> fields_;
    std::vector<uint8_t> escaped_;   /* field k holds doubled quotes                     */
    bool any_escaped_ = false;
    uint32_t count_ = 0;
    CsvError error_ = CsvError::none;
    uint32_t error_field_ = 0;
    int64_t error_line_ = 0;
    std::string io_error_;
};

/* Number of data rows (rows after the header) of a CSV file, by the rules of
   CsvScanner, without parsing fields. -1 with *error when the file cannot be read. The
   file by path or open as `fd` (read at offsets, the descriptor's own left alone). */
int64_t count_csv_rows(const std::string &path, std::string *error);
int64_t count_csv_rows(int fd, std::string *error);

/* A place where the rows of a CSV file can be cut: the start of a line outside quotes. */
struct CsvPlace {
    int64_t offset = 0;        /* bytes from the start of the file                     */
    int64_t line = 1;          /* physical line there, from 1                          */
    int64_t rows = 0;          /* data rows before it                                  */
};

/* What csv_places finds in one pass. */
struct CsvPlaces {
    CsvPlace first;            /* where data row `first_row` starts                    */
    CsvPlace end;              /* after data row `last_row` (or the end of the file)    */
    std::vector<CsvPlace> at;  /* per byte target: the first line start at or after it */
};

/* One pass of the row counter that finds cutting places: the start of data row
   first_row (from 1), the place after data row last_row (-1: the end of the file) and,
   for each byte target (ascending), the first line start outside quotes at or after it
   (the end of the file when there is none). False with *error when the file cannot be
   read. */
bool csv_places(const std::string &path, int64_t first_row, int64_t last_row,
                const std::vector<int64_t> &targets, CsvPlaces *out, std::string *error);
/* `ranges` above 1: the file read in that many ranges by as many threads at once (two
   readings: the quotes of each range, which tell the state each begins in, then the
   places), with the same results; a file too small, with lines that end in CR alone,
   or with a first_row other than 1 or a last_row is read in one pass. */
bool csv_places(int fd, int64_t first_row, int64_t last_row, const std::vector<int64_t> &targets,
                CsvPlaces *out, std::string *error, int32_t ranges);

}  // namespace zyn

#endif
