/*
** The CSV tokenizer and the fast row counter (see csv_scan.h). The tokenizer scans an
** unquoted field with a byte table against a sentinel line end placed after the data,
** so the inner loop has no bounds test; a row cut by the end of the buffer is parsed
** again after the buffer is refilled. The counter works on 64-byte blocks: masks of
** line ends, quotes and CRs, the quoted regions found by a prefix XOR of the quote
** mask, and a row counted at every line end outside quotes whose line is not empty.
*/
#include "csv_scan.h"
#include "../../core/progress.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zyn {

namespace {

/* Bytes that end an unquoted field's scan. */
struct StopTable {
    bool stop[256] = {};
    constexpr StopTable()
    {
        stop[uint8_t(',')] = true;
        stop[uint8_t('\n')] = true;
        stop[uint8_t('"')] = true;
    }
};
[[maybe_unused]] constexpr StopTable k_stop;   /* the loop without SSE2 */

/* The first ',', '\n' or '"' from p on; the sentinel after the data stops it, and the
   buffer's slack keeps every 16-byte load inside the buffer. */
inline char *scan_unquoted(char *p)
{
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), nl = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"');
    for (;;) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, nl)),
                                   _mm_cmpeq_epi8(v, quote));
        unsigned m = unsigned(_mm_movemask_epi8(hit));
        if (m != 0) return p + __builtin_ctz(m);
        p += 16;
    }
#else
    while (!k_stop.stop[uint8_t(*p)]) ++p;
    return p;
#endif
}

int64_t count_newlines(const char *p, const char *e)
{
    int64_t n = 0;
    while (p < e) {
        const void *r = std::memchr(p, '\n', size_t(e - p));
        if (r == nullptr) break;
        ++n;
        p = static_cast<const char *>(r) + 1;
    }
    return n;
}

bool has_bom(const char *p, size_t n)
{
    return n >= 3 && uint8_t(p[0]) == 0xEF && uint8_t(p[1]) == 0xBB && uint8_t(p[2]) == 0xBF;
}

/* Bytes at the start of a file that decide whether its lines end in CR alone. */
constexpr size_t LINE_END_PROBE = 65536;

/* A file whose lines end in CR alone (as old spreadsheet exports do): a CR comes
   before any LF in the probe, and no CR there is followed by LF. Such a file is read
   with each CR taken for LF. */
bool cr_line_ends(int fd)
{
    std::vector<char> b(LINE_END_PROBE);
    ssize_t n = ::pread(fd, b.data(), b.size(), 0);
    if (n <= 0) return false;
    const char *p = b.data(), *e = p + n;
    const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(n)));
    if (cr == nullptr || std::memchr(p, '\n', size_t(n)) != nullptr) return false;
    return cr + 1 < e || n < ssize_t(b.size());
}

void cr_to_lf(char *p, size_t n)
{
    for (char *e = p + n; (p = static_cast<char *>(std::memchr(p, '\r', size_t(e - p)))) != nullptr; ++p) *p = '\n';
}

}  // namespace

CsvScanner::CsvScanner(size_t buffer_bytes) : buf_(buffer_bytes + 1 + SLACK)
{
    grow_fields(0);
    /* The sentinel of the empty buffer: an inline read before the first row (a reader
       of a range has no header to read first) falls through to next_slow. */
    buf_[0] = '\n';
}

CsvScanner::~CsvScanner()
{
    if (fd_ >= 0) ::close(fd_);
}

bool CsvScanner::open(const std::string &path, std::string *error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = open_fd(fd, error);
    ::close(fd);
    return ok;
}

bool CsvScanner::open_fd(int fd, std::string *error)
{
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        *error = std::strerror(errno);
        return false;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    cr_only_ = cr_line_ends(fd_);
    read_at_ = 0;
    return true;
}

bool CsvScanner::open_range(const std::string &path, int64_t begin, int64_t end, int64_t first_line,
                            std::string *error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = open_range_fd(fd, begin, end, first_line, error);
    ::close(fd);
    return ok;
}

bool CsvScanner::open_range_fd(int fd, int64_t begin, int64_t end, int64_t first_line, std::string *error)
{
    if (!open_fd(fd, error)) return false;
    read_at_ = begin;
    file_base_ = begin;
    left_ = end < 0 ? -1 : std::max<int64_t>(0, end - begin);
    line_ = first_line;
    ranged_ = true;   /* a byte order mark can only be at the start of the file */
    return true;
}

bool CsvScanner::refill()
{
    if (pos_ > 0) {
        file_base_ += int64_t(pos_);
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    size_t cap = buf_.size() - 1 - SLACK;
    if (end_ == cap) {
        /* the buffer holds the start of one row and nothing else */
        if (cap >= MAX_ROW) {
            error_ = CsvError::too_long;
            error_line_ = line_;
            return false;
        }
        try {
            std::vector<char> bigger(std::min(cap * 2, MAX_ROW) + 1 + SLACK);
            std::memcpy(bigger.data(), buf_.data(), end_);
            buf_.swap(bigger);
        } catch (const std::bad_alloc &) {
            error_ = CsvError::no_memory;
            error_line_ = line_;
            return false;
        }
        cap = buf_.size() - 1 - SLACK;
    }
    while (!eof_ && end_ < cap) {
        size_t want = cap - end_;
        if (left_ >= 0) want = size_t(std::min<int64_t>(left_, int64_t(want)));
        ssize_t n = want == 0 ? 0 : ::pread(fd_, buf_.data() + end_, want, off_t(read_at_));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = CsvError::io;
            io_error_ = std::strerror(errno);
            error_line_ = line_;
            return false;
        }
        if (n == 0) eof_ = true;
        read_at_ += n;
        if (left_ > 0) left_ -= n;
        if (cr_only_) cr_to_lf(buf_.data() + end_, size_t(n));
        progress_add_read(n);
        end_ += size_t(n);
        buf_[end_] = '\n';   /* the sentinel, for plain_row as for parse_row */
        if (n > 0) break;   /* parse what we have; read again when it is used up */
    }
    return true;
}

void CsvScanner::grow_fields(uint32_t k)
{
    /* room for plain_row's test of a whole block beyond the row's fields */
    fields_.resize(size_t(k) * 2 + 8 + BLOCK_FIELDS);
    escaped_.resize(fields_.size());
}

CsvScanner::Step CsvScanner::fail(CsvError e, uint32_t field, int64_t line)
{
    error_ = e;
    error_field_ = field;
    error_line_ = line;
    return Step::fail;
}

void CsvScanner::unescape(uint32_t k)
{
    CsvField &f = fields_[k];
    char *w = const_cast<char *>(f.p);
    const char *r = f.p, *e = f.p + f.len;
    while (r < e) {
        char c = *r++;
        *w++ = c;
        if (c == '"') ++r;   /* the second quote of a doubled pair */
    }
    f.len = uint32_t(w - f.p);
}

int64_t CsvScanner::field_line(uint32_t k) const
{
    if (k >= count_) return row_line_;
    return row_line_ + count_newlines(row_begin_, fields_[k].p);
}

/* Steps p over lines holding nothing (or only CR). False when no row starts before the
   data ends, with *stop what parse_row returns: Step::row with no fields at the end of
   the file, Step::more when more data may yet make a row. */
[[gnu::always_inline]] inline bool CsvScanner::skip_empty_lines(char *&p, int64_t &line, Step *stop)
{
    char *const end = buf_.data() + end_;
    for (;;) {
        if (p == end) {
            *stop = eof_ ? Step::row : Step::more;
            return false;
        }
        if (*p == '\n') {
            ++p;
            ++line;
            continue;
        }
        if (*p == '\r') {
            if (p + 1 == end) {
                if (eof_) {
                    ++p;
                    continue;
                }
                *stop = Step::more;
                return false;
            }
            if (p[1] == '\n') {
                p += 2;
                ++line;
                continue;
            }
        }
        return true;
    }
}

#if defined(__SSE2__)
/* A row without quotes that ends before the data does: one vector compare finds the
   ends of all fields in 16 bytes. False (a quote, or the end of the data) leaves the
   row to general_row, which starts it over. */
[[gnu::always_inline]] inline bool CsvScanner::vector_row(char *p, int64_t line)
{
    char *const base = buf_.data();
    char *const end = base + end_;
    const __m128i comma = _mm_set1_epi8(','), nl = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"');
    char *block = p, *fs = p;
    uint32_t k = 0;
    for (;;) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
        unsigned m = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, nl)), _mm_cmpeq_epi8(v, quote))));
        while (m != 0) {
            char *q = block + __builtin_ctz(m);
            m &= m - 1;
            char c = *q;
            if (c == ',') {
                CsvField &f = field_slot(k++);
                f.p = fs;
                f.len = uint32_t(q - fs);
                fs = q + 1;
                continue;
            }
            if (c == '"' || q == end) return false;
            char *fe = q;
            if (fe > fs && fe[-1] == '\r') --fe;
            CsvField &f = field_slot(k++);
            f.p = fs;
            f.len = uint32_t(fe - fs);
            count_ = k;
            pos_ = size_t(q + 1 - base);
            line_ = line + 1;
            return true;
        }
        block += 16;
    }
}
#endif

/* A quoted field k at p (on its opening quote), up to and past what follows it. */
[[gnu::always_inline]] inline CsvScanner::FieldEnd CsvScanner::quoted_field(char *&p, int64_t &line, uint32_t k)
{
    char *const end = buf_.data() + end_;
    CsvField &f = field_slot(k);
    char *q = p + 1;
    char *close;
    bool esc = false;
    for (;;) {
        char *r = static_cast<char *>(std::memchr(q, '"', size_t(end - q)));
        if (r == nullptr) {
            if (eof_) {
                fail(CsvError::unterminated_quote, k, line);
                return FieldEnd::fail;
            }
            return FieldEnd::more;
        }
        if (r + 1 == end && !eof_) return FieldEnd::more;
        if (r + 1 < end && r[1] == '"') {
            esc = true;
            q = r + 2;
            continue;
        }
        close = r;
        break;
    }
    line += count_newlines(p + 1, close);
    f.p = p + 1;
    f.len = uint32_t(close - (p + 1));
    escaped_[k] = esc;
    any_escaped_ |= esc;
    char *a = close + 1;
    if (a == end) {
        p = a;
        return FieldEnd::row;
    }
    if (*a == ',') {
        p = a + 1;
        return FieldEnd::comma;
    }
    if (*a == '\n') {
        p = a + 1;
        ++line;
        return FieldEnd::row;
    }
    if (*a == '\r') {
        if (a + 1 == end) {
            if (!eof_) return FieldEnd::more;
            p = a + 1;
            return FieldEnd::row;
        }
        if (a[1] == '\n') {
            p = a + 2;
            ++line;
            return FieldEnd::row;
        }
    }
    fail(CsvError::after_quote, k, line);
    return FieldEnd::fail;
}

/* An unquoted field k at p, up to and past the comma or line end after it. */
[[gnu::always_inline]] inline CsvScanner::FieldEnd CsvScanner::unquoted_field(char *&p, int64_t &line, uint32_t k)
{
    char *const end = buf_.data() + end_;
    CsvField &f = field_slot(k);
    char *q = scan_unquoted(p);
    if (*q == ',') {
        f.p = p;
        f.len = uint32_t(q - p);
        escaped_[k] = 0;
        p = q + 1;
        return FieldEnd::comma;
    }
    if (*q == '"') {
        fail(CsvError::quote_in_field, k, line);
        return FieldEnd::fail;
    }
    if (q == end && !eof_) return FieldEnd::more;
    char *fe = q;
    if (fe > p && fe[-1] == '\r') --fe;
    f.p = p;
    f.len = uint32_t(fe - p);
    escaped_[k] = 0;
    if (q == end) {
        p = q;
    } else {
        p = q + 1;
        ++line;
    }
    return FieldEnd::row;
}

/* Doubled quotes of the row's quoted fields made single, in place. */
inline void CsvScanner::unescape_fields(uint32_t count)
{
    if (!any_escaped_) return;
    for (uint32_t i = 0; i < count; ++i)
        if (escaped_[i]) unescape(i);
    any_escaped_ = false;
}

/* Any row, field by field: quoted fields, fields running to the end of the data. */
CsvScanner::Step CsvScanner::general_row(char *p, int64_t line)
{
    uint32_t k = 0;
    for (;;) {
        FieldEnd e = *p == '"' ? quoted_field(p, line, k) : unquoted_field(p, line, k);
        if (e == FieldEnd::more) return Step::more;
        if (e == FieldEnd::fail) return Step::fail;
        ++k;
        if (e == FieldEnd::row) break;
    }
    count_ = k;
    pos_ = size_t(p - buf_.data());
    line_ = line;
    unescape_fields(k);
    return Step::row;
}

CsvScanner::Step CsvScanner::parse_row()
{
    char *const base = buf_.data();
    char *p = base + pos_;
    base[end_] = '\n';   /* sentinel: stops every unquoted scan */
    int64_t line = line_;
    Step stop;
    bool starts = skip_empty_lines(p, line, &stop);
    pos_ = size_t(p - base);
    line_ = line;
    if (!starts) return stop;
    row_begin_ = p;
    row_line_ = line;
#if defined(__SSE2__)
    if (vector_row(p, line)) return Step::row;
#endif
    return general_row(p, line);
}

bool CsvScanner::next_slow()
{
    try {
        return read_row();
    } catch (const std::bad_alloc &) {
        /* the fields of a row of very many columns */
        error_ = CsvError::no_memory;
        error_line_ = line_;
        return false;
    }
}

bool CsvScanner::read_row()
{
    if (error_ != CsvError::none || fd_ < 0) return false;
    if (!started_) {
        while (!eof_ && end_ < 3)
            if (!refill()) return false;
        if (!ranged_ && has_bom(buf_.data(), end_)) pos_ = 3;
        started_ = true;
    }
    for (;;) {
        count_ = 0;
        Step s = parse_row();
        if (s == Step::row) {
            /* rows this wide take the inline path from now on */
            if (fields_.size() < size_t(count_) + BLOCK_FIELDS) grow_fields(count_);
            return count_ > 0;
        }
        if (s == Step::fail) return false;
        if (!refill()) return false;
    }
}

/* ---- the fast row counter ---- */

namespace {

constexpr size_t COUNT_CHUNK = size_t(1) << 20;

/* Bit i of the result: byte i of the block equals c. */
inline uint64_t byte_mask(const char *b, char c)
{
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(c);
    uint64_t m0 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)b), v)));
    uint64_t m1 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(b + 16)), v)));
    uint64_t m2 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(b + 32)), v)));
    uint64_t m3 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(b + 48)), v)));
    return m0 | (m1 << 16) | (m2 << 32) | (m3 << 48);
#else
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i)
        if (b[i] == c) m |= uint64_t(1) << i;
    return m;
#endif
}

/* Bit i: an odd number of set bits at positions <= i. */
inline uint64_t prefix_xor(uint64_t x)
{
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

/* Counts lines that hold something, block by block. Before the first byte there is a
   virtual line end, so a file that starts with an empty line counts it as empty. */
struct LineCounter {
    uint64_t in_quote = 0;                  /* all ones while inside quotes         */
    uint64_t prev_t = uint64_t(1) << 63;    /* line ends of the previous block      */
    uint64_t prev_r = 0;                    /* CRs of the previous block            */
    int64_t lines = 0;                      /* terminated lines holding something   */
    /* state of the last byte seen, for the unterminated last line */
    bool last_t = true, last_r = false, before_last_t = true;
    bool any = false;
    /* masks of the last block: line ends outside quotes, those ending a row, all '\n' */
    uint64_t last_ends = 0, last_rows = 0, last_newlines = 0;

    void block(const char *b, unsigned n)
    {
        uint64_t valid = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
        uint64_t nl = byte_mask(b, '\n') & valid;
        uint64_t qt = byte_mask(b, '"') & valid;
        uint64_t cr = byte_mask(b, '\r') & valid;
        uint64_t inq = prefix_xor(qt) ^ in_quote;
        in_quote = uint64_t(0) - (inq >> 63);
        uint64_t t = nl & ~inq;
        uint64_t t1 = (t << 1) | (prev_t >> 63);
        uint64_t r1 = (cr << 1) | (prev_r >> 63);
        uint64_t t2 = (t << 2) | (prev_t >> 62);
        uint64_t empty = t & (t1 | (r1 & t2));
        lines += __builtin_popcountll(t & ~empty);
        last_ends = t;
        last_rows = t & ~empty;
        last_newlines = nl;
        if (n > 0) {
            any = true;
            unsigned last = n - 1;
            last_t = (t >> last) & 1;
            last_r = (cr >> last) & 1;
            before_last_t = last == 0 ? (prev_t >> 63) & 1 : (t >> (last - 1)) & 1;
            /* the next block sees this one as its predecessor, last byte at bit 63 */
            prev_t = t << (63 - last);
            prev_r = cr << (63 - last);
        }
    }

    int64_t total() const
    {
        int64_t n = lines;
        if (any && !last_t && !(last_r && before_last_t)) ++n;   /* unterminated last line */
        return n;
    }
};

}  // namespace

namespace {

/* Hands the file to `on_block` 64 bytes at a time (the last block shorter), without a
   leading byte order mark, with the file offset of each block's first byte. */
template <class OnBlock>
bool feed_blocks(int fd, OnBlock &&on_block, std::string *error)
{
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    const bool cr_only = cr_line_ends(fd);
    std::vector<char> buf(COUNT_CHUNK + 64);
    bool first = true;
    size_t carry = 0;      /* bytes kept from the last read that did not fill a block */
    int64_t offset = 0;    /* file offset of buf[0]                                  */
    off_t read_at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf.data() + carry, COUNT_CHUNK - carry, read_at);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = std::strerror(errno);
            return false;
        }
        read_at += n;
        if (cr_only && n > 0) cr_to_lf(buf.data() + carry, size_t(n));
        size_t have = carry + size_t(n);
        if (first && n > 0 && have < 3) {
            carry = have;   /* too little to tell whether a byte order mark starts it */
            continue;
        }
        if (first) {
            /* The mark is not part of the first line, exactly as the tokenizer sees it. */
            if (has_bom(buf.data(), have)) {
                std::memmove(buf.data(), buf.data() + 3, have - 3);
                have -= 3;
                offset = 3;
            }
            first = false;
        }
        const char *p = buf.data();
        size_t whole = n == 0 ? have : have / 64 * 64;
        size_t off = 0;
        for (; off + 64 <= whole; off += 64) on_block(p + off, 64u, offset + int64_t(off));
        if (n == 0) {
            if (off < have) {
                char tail[64] = {};
                std::memcpy(tail, p + off, have - off);
                on_block(tail, unsigned(have - off), offset + int64_t(off));
            }
            break;
        }
        carry = have - off;
        std::memmove(buf.data(), p + off, carry);
        offset += int64_t(off);
    }
    return true;
}



inline uint64_t bits_upto(unsigned pos) { return pos >= 63 ? ~uint64_t(0) : (uint64_t(2) << pos) - 1; }

/* Position of the k-th (from 1) set bit of m; m has at least k. */
inline unsigned nth_bit(uint64_t m, int64_t k)
{
    for (; k > 1; --k) m &= m - 1;
    return unsigned(__builtin_ctzll(m));
}

}  // namespace

int64_t count_csv_rows(const std::string &path, std::string *error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    int64_t n = count_csv_rows(fd, error);
    ::close(fd);
    return n;
}

int64_t count_csv_rows(int fd, std::string *error)
{
    LineCounter lc;
    if (!feed_blocks(fd, [&](const char *b, unsigned n, int64_t) { lc.block(b, n); }, error)) return -1;
    int64_t lines = lc.total();
    return lines > 0 ? lines - 1 : 0;
}

bool csv_places(const std::string &path, int64_t first_row, int64_t last_row,
                const std::vector<int64_t> &targets, CsvPlaces *out, std::string *error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = csv_places(fd, first_row, last_row, targets, out, error, 1);
    ::close(fd);
    return ok;
}

namespace {

/* A place found inside one range of the file, counted from the range's start. */
struct LocalPlace {
    bool found = false;
    int64_t offset = 0, newlines = 0, rows = 0;   /* before the place, in the range */
};

/* One range of the file for csv_places_in_ranges: [from, to), both block starts
   (or the file's end). */
struct RangeScan {
    int64_t from = 0, to = 0;
    uint64_t quotes = 0;                    /* '"' bytes in the range                 */
    bool in_quote = false;                  /* the range begins inside quotes         */
    LineCounter lc;                         /* lines counts from the range's start    */
    int64_t newlines = 0;
    size_t target_from = 0, target_to = 0;  /* the targets that fall in the range      */
    std::vector<LocalPlace> at;             /* per target of the range                 */
    LocalPlace first_end, first_row;        /* the first line end, the first row's end */
    std::string error;
};

/* A reading buffer of its own pages, given back whole when the range is read: from
   the allocator a thread's buffer would stay in that thread's arena after it ends, and
   every worker forked later would carry it. */
class RangeBuffer {
public:
    RangeBuffer() : p_(::mmap(nullptr, COUNT_CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~RangeBuffer()
    {
        if (p_ != MAP_FAILED) ::munmap(p_, COUNT_CHUNK);
    }
    RangeBuffer(const RangeBuffer &) = delete;
    RangeBuffer &operator=(const RangeBuffer &) = delete;
    char *data() const { return p_ == MAP_FAILED ? nullptr : static_cast<char *>(p_); }

private:
    void *p_;
};

/* Reads [from, to) of fd 64 bytes at a time (the last block of the file shorter). */
template <class OnBlock>
bool feed_range(int fd, int64_t from, int64_t to, OnBlock &&on_block, std::string *error)
{
    RangeBuffer room;
    char *buf = room.data();
    if (buf == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    for (int64_t at = from; at < to;) {
        size_t want = size_t(std::min<int64_t>(int64_t(COUNT_CHUNK), to - at));
        size_t have = 0;
        while (have < want) {
            ssize_t n = ::pread(fd, buf + have, want - have, off_t(at + int64_t(have)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = std::strerror(errno);
                return false;
            }
            if (n == 0) {
                *error = "the file became shorter while it was read";
                return false;
            }
            have += size_t(n);
        }
        size_t off = 0;
        for (; off + 64 <= have; off += 64) on_block(buf + off, 64u, at + int64_t(off));
        if (off < have) {
            char tail[64] = {};
            std::memcpy(tail, buf + off, have - off);
            on_block(tail, unsigned(have - off), at + int64_t(off));
        }
        at += int64_t(have);
    }
    return true;
}

void count_quotes(int fd, RangeScan *r)
{
    std::string err;
    if (!feed_range(fd, r->from, r->to,
                    [&](const char *b, unsigned n, int64_t) {
                        uint64_t valid = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
                        r->quotes += uint64_t(__builtin_popcountll(byte_mask(b, '"') & valid));
                    },
                    &err))
        r->error = err.empty() ? "cannot be read" : err;
}

/* The second reading of a range, its state at the start known: the same block steps
   as csv_places, with counts from the range's start. */
void scan_range(int fd, const std::vector<int64_t> &targets, bool first, RangeScan *r)
{
    std::string err;
    if (!first) {
        /* The block before gives the line ends just before the range (empty lines). */
        char prev[64];
        if (::pread(fd, prev, 64, off_t(r->from - 64)) != 64) {
            r->error = "cannot be read";
            return;
        }
        uint64_t q = uint64_t(__builtin_popcountll(byte_mask(prev, '"')));
        r->lc.in_quote = (r->in_quote ^ (q & 1)) ? ~uint64_t(0) : 0;
        r->lc.block(prev, 64);
        r->lc.lines = 0;
        r->lc.any = false;
    }
    r->lc.in_quote = r->in_quote ? ~uint64_t(0) : 0;
    size_t next = r->target_from;
    auto local = [&](int64_t off, unsigned pos, uint64_t nl, int64_t rows_before, uint64_t rows) {
        LocalPlace p;
        p.found = true;
        p.offset = off + pos + 1;
        p.newlines = r->newlines + __builtin_popcountll(nl & bits_upto(pos));
        p.rows = rows_before + __builtin_popcountll(rows & bits_upto(pos));
        return p;
    };
    bool ok = feed_range(fd, r->from, r->to,
                         [&](const char *b, unsigned n, int64_t off) {
                             int64_t rows_before = r->lc.lines;
                             r->lc.block(b, n);
                             const uint64_t t = r->lc.last_ends, rows = r->lc.last_rows, nl = r->lc.last_newlines;
                             if (!r->first_end.found && t != 0)
                                 r->first_end = local(off, unsigned(__builtin_ctzll(t)), nl, rows_before, rows);
                             if (!r->first_row.found && rows != 0)
                                 r->first_row = local(off, unsigned(__builtin_ctzll(rows)), nl, rows_before, rows);
                             for (; next < r->target_to && targets[next] < off + int64_t(n); ++next) {
                                 int64_t from = targets[next] - off;
                                 uint64_t m = from <= 0 ? t : t & ~bits_upto(unsigned(from - 1));
                                 if (m == 0) break;
                                 r->at[next - r->target_from] =
                                     local(off, unsigned(__builtin_ctzll(m)), nl, rows_before, rows);
                             }
                             r->newlines += __builtin_popcountll(nl);
                         },
                         &err);
    if (!ok) r->error = err.empty() ? "cannot be read" : err;
}

/* csv_places with `ranges` above 1 (csv_scan.h). */
bool csv_places_in_ranges(int fd, int64_t first_row, int64_t last_row, const std::vector<int64_t> &targets,
                          int32_t ranges, CsvPlaces *out, std::string *error)
{
    struct stat st;
    if (first_row != 1 || last_row >= 0 || ranges < 2 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        cr_line_ends(fd))
        return csv_places(fd, first_row, last_row, targets, out, error, 1);
    char head[3] = {};
    int64_t start = ::pread(fd, head, 3, 0) == 3 && has_bom(head, 3) ? 3 : 0;
    const int64_t size = int64_t(st.st_size);
    const int64_t blocks = (size - start) / 64;
    if (blocks < ranges) return csv_places(fd, first_row, last_row, targets, out, error, 1);
    std::vector<RangeScan> r(static_cast<size_t>(ranges));
    for (int32_t j = 0; j < ranges; ++j) {
        r[size_t(j)].from = start + 64 * (blocks * j / ranges);
        r[size_t(j)].to = j + 1 < ranges ? start + 64 * (blocks * (j + 1) / ranges) : size;
    }
    /* Targets before the first range's start belong to it; each range takes the
       targets up to its end. */
    size_t t = 0;
    for (RangeScan &x : r) {
        x.target_from = t;
        while (t < targets.size() && (targets[t] < x.to || &x == &r.back())) ++t;
        x.target_to = t;
        x.at.assign(x.target_to - x.target_from, LocalPlace{});   /* here: no thread allocates */
    }
    /* Every thread is joined before this returns (no fork may meet one). */
    auto in_threads = [&](auto &&work) {
        std::vector<std::thread> threads;
        for (size_t j = 1; j < r.size(); ++j) {
            try {
                threads.emplace_back([&, j] { work(j); });
            } catch (const std::system_error &) {
                work(j);   /* no thread to be had: this one does it */
            }
        }
        work(0);
        for (std::thread &th : threads) th.join();
    };
    in_threads([&](size_t j) { count_quotes(fd, &r[j]); });
    for (size_t j = 1; j < r.size(); ++j) r[j].in_quote = r[j - 1].in_quote ^ ((r[j - 1].quotes & 1) != 0);
    in_threads([&](size_t j) { scan_range(fd, targets, j == 0, &r[j]); });
    for (const RangeScan &x : r)
        if (!x.error.empty()) {
            *error = x.error;
            return false;
        }
    /* The counts of the ranges before each one make its places whole. */
    std::vector<int64_t> lines_before(r.size(), 0), newlines_before(r.size(), 0);
    for (size_t j = 1; j < r.size(); ++j) {
        lines_before[j] = lines_before[j - 1] + r[j - 1].lc.lines;
        newlines_before[j] = newlines_before[j - 1] + r[j - 1].newlines;
    }
    auto whole = [&](size_t j, const LocalPlace &p) {
        CsvPlace c;
        c.offset = p.offset;
        c.line = 1 + newlines_before[j] + p.newlines;
        c.rows = std::max<int64_t>(0, lines_before[j] + p.rows - 1);
        return c;
    };
    const RangeScan &last = r.back();
    CsvPlace eof;
    eof.offset = size;
    eof.line = 1 + newlines_before.back() + last.newlines;
    eof.rows = std::max<int64_t>(0, lines_before.back() + last.lc.total() - 1);
    out->first = eof;
    for (size_t j = 0; j < r.size(); ++j)
        if (r[j].first_row.found) {
            out->first = whole(j, r[j].first_row);
            break;
        }
    out->end = eof;
    out->at.assign(targets.size(), eof);
    for (size_t j = 0; j < r.size(); ++j)
        for (size_t k = r[j].target_from; k < r[j].target_to; ++k) {
            const LocalPlace &p = r[j].at[k - r[j].target_from];
            if (p.found) {
                out->at[k] = whole(j, p);
                continue;
            }
            /* no line end from the target to the range's end: the next range's first */
            for (size_t i = j + 1; i < r.size(); ++i)
                if (r[i].first_end.found) {
                    out->at[k] = whole(i, r[i].first_end);
                    break;
                }
        }
    return true;
}

}  // namespace

bool csv_places(int fd, int64_t first_row, int64_t last_row, const std::vector<int64_t> &targets,
                CsvPlaces *out, std::string *error, int32_t ranges)
{
    if (ranges > 1) return csv_places_in_ranges(fd, first_row, last_row, targets, ranges, out, error);
    LineCounter lc;
    int64_t newlines = 0, end_offset = 0;
    size_t next = 0;
    bool have_first = false, have_end = false;
    out->at.assign(targets.size(), CsvPlace{});
    /* The header is the first line that holds something: data row r ends with the
       (r + 1)-th such line end. */
    auto place_after = [&](int64_t off, unsigned pos, uint64_t nl, uint64_t rows_before_block, uint64_t rows) {
        CsvPlace p;
        p.offset = off + pos + 1;
        p.line = 1 + newlines + __builtin_popcountll(nl & bits_upto(pos));
        p.rows = std::max<int64_t>(0, int64_t(rows_before_block) + __builtin_popcountll(rows & bits_upto(pos)) - 1);
        return p;
    };
    auto on_block = [&](const char *b, unsigned n, int64_t off) {
        int64_t rows_before = lc.lines;
        lc.block(b, n);
        const uint64_t t = lc.last_ends, rows = lc.last_rows, nl = lc.last_newlines;
        int64_t rows_after = lc.lines;
        if (!have_first && rows_after >= first_row) {
            out->first = place_after(off, nth_bit(rows, first_row - rows_before), nl, rows_before, rows);
            have_first = true;
        }
        if (!have_end && last_row >= 0 && rows_after >= last_row + 1) {
            out->end = place_after(off, nth_bit(rows, last_row + 1 - rows_before), nl, rows_before, rows);
            have_end = true;
        }
        for (; next < targets.size() && targets[next] < off + int64_t(n); ++next) {
            int64_t from = targets[next] - off;
            uint64_t m = from <= 0 ? t : t & ~bits_upto(unsigned(from - 1));
            if (m == 0) break;   /* no line end in this block from the target on */
            out->at[next] = place_after(off, unsigned(__builtin_ctzll(m)), nl, rows_before, rows);
        }
        newlines += __builtin_popcountll(nl);
        end_offset = off + n;
    };
    if (!feed_blocks(fd, on_block, error)) return false;
    CsvPlace eof;
    eof.offset = end_offset;
    eof.line = 1 + newlines;
    eof.rows = std::max<int64_t>(0, lc.total() - 1);
    if (!have_first) out->first = eof;
    if (!have_end) out->end = eof;
    for (; next < targets.size(); ++next) out->at[next] = eof;
    return true;
}

}  // namespace zyn
