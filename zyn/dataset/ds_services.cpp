/*
** The data set entries of the routine table handed to modules: variable descriptions,
** record sets that move row values into module buffers (as text of a width, or as
** internal values), output layouts that take them back, and io_status. No entry lets
** an exception reach the module: each turns a failure into a failing status whose
** text log_rc writes.
**
** Text of a numeric value: right-aligned in the bound width; whole numbers without a
** decimal point; dates, date-times and times as ISO text; a missing value as a
** right-aligned "." (the module trims text values, so a blank text would vanish).
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../core/host_core.h"
#include "../core/stop_signals.h"
#include "../core/text.h"
#include "handles.h"
#include "value_text.h"

namespace zyn {

namespace {

// Serves modules through C-style entries that fill_dataset_services puts into a table; handles and
// layouts cross the border as opaque pointers cast back here. On the reading side a module makes a
// record set with rec_create, binds buffers to variables, and after each row read calls rec_get,
// which moves cells of the handle's current row into those buffers. On the writing side
// out_create, out_add_var and out_finish build a layout, apply KEEP= and DROP= and open the
// writer; rec_put or rec_put_rows then hand it rows taken from the bound buffers. Record sets and
// layouts belong to their data set handle, and the module holds plain pointers to them.
constexpr int32_t NUMERIC_LENGTH = 8;

/* Runs an entry body; an exception becomes a failing status. */
template <class Body>
int32_t guarded(const char *what, Body &&body) noexcept
{
    // Building the message allocates too, so it has its own try: when memory is already short, a
    // second bad_alloc thrown inside a handler would otherwise leave this noexcept function and
    // end the process.
    try {
        return body();
    } catch (const std::bad_alloc &) {
        try {
            return host_status_no_memory(std::string(what) + " failed: there is not enough memory (out of memory).");
        } catch (...) {
            return host_status_no_memory({});
        }
    } catch (const std::exception &e) {
        try {
            return layer_status(std::string(what) + " failed: " + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    // Reached by exceptions not derived from std::exception and when the text of a failure could
    // not be built. The status then goes out without a message; the mask clears the sign bit, so
    // it is not negative.
    return int32_t(HOST_STATUS_MASK & 0x7FFFFFFF);
}

int32_t no_dataset(const char *entry)
{
    return layer_status(std::string(entry) + " was given no open data set.");
}

std::string display(DsHandle *h) { return h->location.display; }

int32_t bad_var_num(DsHandle *h, int32_t num)
{
    return layer_status("Data set " + display(h) + " has no variable number " + std::to_string(num) +
                        " (it has " + std::to_string(h->variable_count()) + ").");
}

/* A character value blank-padded or cut to the width. Values are short in the common
   case: up to 32 bytes are blended with blanks in vector registers (the engine leaves
   CELL_TEXT_SLACK readable bytes after every text) instead of two library calls. */
constexpr uint32_t SHORT_VALUE = 32;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word tricks take the first byte as the lowest");
static_assert(CELL_TEXT_SLACK >= SHORT_VALUE, "vector copies read 32 bytes of a text");

// Three routes by width: one word up to 8, two vectors up to 32 where SSE2 exists, library calls
// beyond. The first two load a fixed 8 or 32 bytes whatever n is, so src must have that many
// readable bytes even for an empty value. A null src takes the last route, where it is fine with n
// = 0 and the result is all blanks.
void pad_copy(char *dst, int32_t width, const char *src, uint32_t n)
{
    uint32_t w = uint32_t(width);
    uint32_t m = n < w ? n : w;
    if (w <= 8 && src != nullptr) {
        /* one word: the value's bytes below, blanks above */
        uint64_t v;
        std::memcpy(&v, src, 8);
        // For n = 3 and width 5, m is 3 and keep is 0xFFFFFF: the three low bytes stay, the rest
        // turn to blanks, and five bytes go out. A full word is a case of its own because shifting
        // a 64-bit value by 64 is undefined.
        uint64_t keep = m >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * m)) - 1;
        v = (v & keep) | (UINT64_C(0x2020202020202020) & ~keep);
        char tmp[8];
        std::memcpy(tmp, &v, 8);
        copy_upto_32(dst, tmp, w);
        return;
    }
#if defined(__SSE2__)
    if (w <= SHORT_VALUE && src != nullptr) {
        const __m128i blank = _mm_set1_epi8(' ');
        const __m128i idx0 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i idx1 = _mm_setr_epi8(16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m128i nv = _mm_set1_epi8(char(m));
        // Each byte whose index is below m becomes 0xFF. With m = 20 all of m0 is set and the
        // first four bytes of m1. The compare is signed, which holds because m is at most 32 here.
        __m128i m0 = _mm_cmpgt_epi8(nv, idx0), m1 = _mm_cmpgt_epi8(nv, idx1);
        __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
        __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
        alignas(16) char tmp[32];
        _mm_store_si128(reinterpret_cast<__m128i *>(tmp), _mm_or_si128(_mm_and_si128(m0, s0), _mm_andnot_si128(m0, blank)));
        _mm_store_si128(reinterpret_cast<__m128i *>(tmp + 16), _mm_or_si128(_mm_and_si128(m1, s1), _mm_andnot_si128(m1, blank)));
        // The blend is made in a local 32-byte array first, since dst has room for w bytes and a
        // whole vector store could run past its end.
        copy_upto_32(dst, tmp, w);
        return;
    }
#endif
    // The m > 0 test keeps a null src with no bytes away from memcpy, which does not allow null
    // even for a zero size.
    if (m > 0) std::memcpy(dst, src, m);
    if (m < w) std::memset(dst + m, ' ', w - m);
}

/* ---- descriptions ---- */

int32_t var_info(host_ds *ds, int32_t var_num, attr_rec *out)
{
    // Variable numbers count from 1 and the handle's variables from 0, hence the range test and
    // the shift by one.
    return guarded("var_info", [&] {
        DsHandle *h = handle_of(ds);
        if (h == nullptr) return no_dataset("var_info");
        if (out == nullptr) return layer_status("var_info was given no attribute record.");
        if (var_num < 1 || var_num > h->variable_count()) return bad_var_num(h, var_num);
        const Variable &v = h->variable(var_num - 1);
        std::memset(out, 0, sizeof *out);
        out->length = v.length;
        // Name, label and format are lent, not copied: the record points into the handle's own
        // Variable, so it must not be used once that variable is changed or gone. A module that
        // wants to keep the text has to copy it.
        out->name = v.name.data();
        out->name_len = int16_t(v.name.size());
        out->label = v.label.data();
        // The record's length fields are 16 bits wide, so a label of 40000 bytes is reported as
        // 32767 rather than wrapping to a negative length. The format length is held down the same
        // way.
        out->label_len = int16_t(std::min<size_t>(v.label.size(), size_t(INT16_MAX)));
        out->type = uint8_t(v.type());
        out->text_width = int16_t(std::min<int32_t>(v.text_width, MAX_TEXT_WIDTH));
        out->format = v.format.data();
        out->format_len = int16_t(std::min<size_t>(v.format.size(), size_t(INT16_MAX)));
        // The tag tells numeric_kind_of that the kind byte beside it is filled in. A module that
        // passes this record on to out_add_var thereby keeps a date a date; type alone says just
        // numeric or character.
        out->host_d[ATTR_TAG_BYTE] = ATTR_KIND_TAG;
        out->host_d[ATTR_KIND_BYTE] = uint8_t(v.kind);
        return int32_t(0);
    });
}

int32_t ds_info(host_ds *ds, int32_t code, int64_t *out)
{
    return guarded("ds_info", [&] {
        DsHandle *h = handle_of(ds);
        if (h == nullptr) return no_dataset("ds_info");
        if (out == nullptr) return layer_status("ds_info was given nowhere to put its answer.");
        if (code == DS_INFO_VAR_COUNT) {
            *out = h->variable_count();
            return int32_t(0);
        }
        if (code != DS_INFO_OBS_COUNT)
            return layer_status("ds_info does not know the code " + std::to_string(code) + ".");
        // An output answers with the rows written so far, and with 0 before out_finish has given
        // the handle a writer. In a worker whose outputs were switched by spool_outputs, this is
        // the count of the spool's writer.
        if (h->output) {
            *out = h->writer ? h->writer->rows_written() : 0;
            return int32_t(0);
        }
        int32_t st = 0;
        int64_t n = h->table->row_count(&st);
        // A negative count means there is no number to give: the status set by row_count is
        // returned and *out keeps its old value.
        if (n < 0) return st;
        int64_t first = h->options.firstobs.value_or(1);
        // OBS= is the number of the last row, not a count of rows. With 100 rows, FIRSTOBS=10 and
        // OBS=20 the answer is 20 - 10 + 1 = 11; with FIRSTOBS=200 the difference is negative and
        // is raised to 0.
        int64_t last = h->options.obs ? std::min(*h->options.obs, n) : n;
        *out = std::max<int64_t>(0, last - first + 1);
        return int32_t(0);
    });
}

int32_t ds_find_var(host_ds *ds, const char *name, int32_t len, int32_t *out_num, int32_t)
{
    return guarded("ds_find_var", [&] {
        DsHandle *h = handle_of(ds);
        if (h == nullptr) return no_dataset("ds_find_var");
        if (name == nullptr || len < 0 || out_num == nullptr)
            return layer_status("ds_find_var was given no name.");
        // Names may come from blank-padded fields, so trailing blanks are dropped: "AGE   " with
        // length 6 is looked up as 3 characters. Leading blanks stay part of the name.
        size_t n = size_t(len);
        while (n > 0 && name[n - 1] == ' ') --n;
        int32_t i = h->find_variable(std::string_view(name, n));
        // The number handed out is one above the index, ready for var_info, ds_declare_vars and
        // rec_bind_var, which count from 1.
        if (i >= 0) {
            *out_num = i + 1;
            return int32_t(0);
        }
        return layer_status("Variable " + std::string(name, n) + " is not in data set " + display(h) + ".");
    });
}

// Checks the numbers and records nothing: no later entry here depends on a variable having been
// declared. The first number out of range ends the check with its message; a null list is accepted
// when count is 0.
int32_t ds_declare_vars(host_ds *ds, int32_t, const int32_t *var_nums, int32_t count)
{
    return guarded("ds_declare_vars", [&] {
        DsHandle *h = handle_of(ds);
        if (h == nullptr) return no_dataset("ds_declare_vars");
        if (count < 0 || (count > 0 && var_nums == nullptr))
            return layer_status("ds_declare_vars was given no variable numbers.");
        for (int32_t i = 0; i < count; ++i)
            if (var_nums[i] < 1 || var_nums[i] > h->variable_count()) return bad_var_num(h, var_nums[i]);
        return int32_t(0);
    });
}

int32_t ds_vars_done(host_ds *ds)
{
    return guarded("ds_vars_done", [&] { return handle_of(ds) ? int32_t(0) : no_dataset("ds_vars_done"); });
}

/* ---- reading ---- */

int32_t ds_read_begin(host_ds *ds, int32_t)
{
    return guarded("ds_read_begin", [&] {
        DsHandle *h = handle_of(ds);
        if (h == nullptr) return no_dataset("ds_read_begin");
        // The limits set by read_between or lifted by read_whole take effect with this call, so
        // they have to be set before it.
        return begin_reading(h);
    });
}

int32_t ds_read_end(host_ds *ds)
{
    return guarded("ds_read_end", [&] {
        DsHandle *h = handle_of(ds);
        if (h == nullptr) return no_dataset("ds_read_end");
        end_reading(h);
        return int32_t(0);
    });
}

// Does the same work as ds_read_end; the second argument is ignored.
int32_t ds_close(host_ds *ds, int32_t)
{
    return guarded("ds_close", [&] {
        DsHandle *h = handle_of(ds);
        if (h == nullptr) return no_dataset("ds_close");
        /* The handle itself stays valid until the step ends; outputs are put in place then. */
        end_reading(h);
        return int32_t(0);
    });
}

/* A failing status already carries its text, and end of data stays end of data. */
int32_t io_status(ds_access *, int32_t status, int32_t) { return status; }

// The record set is owned by the data set handle; the module gets a plain pointer and gives it
// back through rec_free. var_count is a ceiling for rec_bind_var, not a promise, so fewer bindings
// are fine.
int32_t rec_create(host_ds *ds, int32_t var_count, host_recset **out)
{
    return guarded("rec_create", [&] {
        DsHandle *h = handle_of(ds);
        if (h == nullptr) return no_dataset("rec_create");
        if (out == nullptr) return layer_status("rec_create was given nowhere to put the record set.");
        if (h->output) return layer_status("Data set " + display(h) + " is open for writing, not reading.");
        if (var_count < 0) return layer_status("rec_create was asked for a negative number of variables.");
        auto rs = std::make_unique<RecSet>();
        rs->ds = h;
        rs->capacity = var_count;
        rs->bindings.reserve(size_t(var_count));
        // Registered so that later calls can ask recset_is_live about a pointer from the module
        // before they use what it points to.
        register_recset(rs.get());
        *out = reinterpret_cast<host_recset *>(rs.get());
        // The handle's list holds pointers, so when it grows the RecSet itself stays where it is
        // and the address already given to the module remains good.
        h->recsets.push_back(std::move(rs));
        return int32_t(0);
    });
}

// Checks everything once and boils the binding down to a small record, so that rec_get needs no
// checks per value. The buffer stays the module's and must hold `length` writable bytes for as
// long as rec_get is called on this record set.
int32_t rec_bind_var(host_recset *rsp, int32_t var_num, int32_t, void *buffer, int32_t length,
                     int32_t kind, int32_t, int32_t)
{
    return guarded("rec_bind_var", [&] {
        RecSet *rs = reinterpret_cast<RecSet *>(rsp);
        if (!recset_is_live(rs)) return layer_status("rec_bind_var was given no record set.");
        DsHandle *h = rs->ds;
        if (var_num < 1 || var_num > h->variable_count()) return bad_var_num(h, var_num);
        const Variable &v = h->variable(var_num - 1);
        if (kind != BIND_TEXT && kind != BIND_INTERNAL)
            return layer_status("Variable " + v.name + " of data set " + display(h) +
                                " cannot be bound as kind " + std::to_string(kind) + ".");
        if (buffer == nullptr || length < 1)
            return layer_status("Variable " + v.name + " of data set " + display(h) +
                                " was bound to no buffer.");
        // The internal move copies 8 bytes without looking at the length, so a shorter buffer has
        // to be refused here.
        if (kind == BIND_INTERNAL && kind_is_numeric(v.kind) && length != NUMERIC_LENGTH)
            return layer_status("Numeric variable " + v.name + " of data set " + display(h) +
                                " is bound with length " + std::to_string(length) +
                                "; its internal value takes 8 bytes.");
        if (int32_t(rs->bindings.size()) >= rs->capacity)
            return layer_status("The record set of data set " + display(h) + " was made for " +
                                std::to_string(rs->capacity) + " variables; binding " + v.name +
                                " is one more.");
        // Picks the move by width: 8 is one word, 5 is chars_4_7, 12 is chars_9_16, and widths 1
        // to 3 or above 16 take the general chars. Character variables are moved alike for both
        // bind kinds.
        RecOp op = length == 8 ? RecOp::chars_8
                   : length >= 4 && length < 8 ? RecOp::chars_4_7
                   : length > 8 && length <= 16 ? RecOp::chars_9_16
                                                : RecOp::chars;
        // Numeric variables replace the choice made by width. Text of a plain number without set
        // decimals in up to 32 bytes tries the quick whole-number path first; dates, numbers with
        // set decimals and wider buffers go straight to number_text.
        if (kind_is_numeric(v.kind)) {
            bool plain_number = v.kind == ValueKind::number || v.kind == ValueKind::integer;
            op = kind == BIND_INTERNAL                                             ? RecOp::number
                 : plain_number && v.decimals < 0 && length <= int32_t(SHORT_VALUE) ? RecOp::whole_text
                                                                                    : RecOp::number_text;
        }
        // The variable's column is turned into a byte offset now, so rec_get finds the cell by one
        // addition. Decimals are squeezed into 16 bits with -1 as the floor, which keeps every
        // negative value recognisable as not set.
        rs->bindings.push_back({h->columns[size_t(var_num - 1)] * sizeof(Cell), op, v.kind,
                                int16_t(std::clamp<int32_t>(v.decimals, -1, INT16_MAX)), length,
                                static_cast<char *>(buffer)});
        return int32_t(0);
    });
}

// A check of the pointer and no more: no state changes, and rec_get does not ask whether this was
// called.
int32_t rec_bind_done(host_recset *rsp)
{
    return guarded("rec_bind_done", [&] {
        return recset_is_live(reinterpret_cast<RecSet *>(rsp)) ? int32_t(0)
                                                                : layer_status("rec_bind_done was given no record set.");
    });
}

/* rec_get without a record set or without a row: the message, out of the hot path. */
[[gnu::noinline, gnu::cold]] int32_t rec_get_refused(const RecSet *rs)
{
    // rec_get itself runs outside guarded to stay cheap; building these messages can throw, so the
    // guard is put round this path.
    return guarded("rec_get", [&] {
        if (rs == nullptr) return layer_status("rec_get was given no record set.");
        return layer_status("No observation of data set " + display(rs->ds) + " has been read for rec_get.");
    });
}

/* The word of a character value blank-padded from its length on (the engine leaves
   CELL_TEXT_SLACK readable bytes after every text). */
[[gnu::always_inline]] inline uint64_t padded_word(const Cell &c)
{
    static_assert(CELL_TEXT_SLACK >= 8, "padded_word reads 8 bytes of a text");
    uint64_t v;
    std::memcpy(&v, c.text, 8);
    // Length 3 gives 0xFFFFFF and length 0 gives 0, so an empty value becomes eight blanks.
    // Lengths of 8 and more skip the shift, which would be undefined at 64 bits. The 8-byte load
    // above happens whatever the length, so the text pointer must be readable for empty values
    // too.
    uint64_t keep = c.len >= 8 ? ~uint64_t(0) : ~(~uint64_t(0) << (8 * c.len));
    return (v & keep) | (UINT64_C(0x2020202020202020) & ~keep);
}

// cell_offset is in bytes from the start of the row, hence the char pointer.
const Cell &cell_of(const char *cells, const RecBinding *b)
{
    return *reinterpret_cast<const Cell *>(cells + b->cell_offset);
}

/* The common moves, without a call: numbers, character values of widths 4 to 16 and
   small whole numbers as text. False, with nothing moved, for any other. */
[[gnu::always_inline]] inline bool move_common(const RecBinding *b, const Cell &c)
{
    /* the two commonest first, without a jump table */
    if (b->op == RecOp::number) {
        // memcpy rather than an assignment, because the module's buffer need not be aligned for a
        // double.
        std::memcpy(b->buffer, &c.number, sizeof(double));
        return true;
    }
    if (b->op == RecOp::chars_8) {
        uint64_t v = padded_word(c);
        std::memcpy(b->buffer, &v, 8);
        return true;
    }
    switch (b->op) {
    case RecOp::chars_4_7: {
        /* two overlapping 4-byte stores */
        uint64_t v = padded_word(c);
        // For length 6, lo holds bytes 0 to 3 and hi, shifted by 16 bits, bytes 2 to 5. Bytes 2
        // and 3 are stored twice with the same content, and nothing is written past the buffer. At
        // length 4 the shift is 0 and both stores are the same.
        uint32_t lo = uint32_t(v), hi = uint32_t(v >> (8 * (b->length - 4)));
        std::memcpy(b->buffer + b->length - 4, &hi, 4);
        std::memcpy(b->buffer, &lo, 4);
        return true;
    }
#if defined(__SSE2__)
    case RecOp::chars_9_16: {
        /* the value's bytes blended with blanks in a vector, two overlapping 8-byte stores */
        const __m128i idx = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        // The length is cut to 16 before it is narrowed to char: a length of 200 would turn
        // negative in the signed compare and blank out the whole value.
        const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(char(c.len < 16 ? c.len : 16)), idx);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.text));
        alignas(16) char tmp[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(tmp),
                        _mm_or_si128(_mm_and_si128(keep, s), _mm_andnot_si128(keep, _mm_set1_epi8(' '))));
        // For length 9 the tail store covers bytes 1 to 8 and the head store bytes 0 to 7. Taking
        // the tail from the same offset in tmp keeps the overlap identical.
        std::memcpy(b->buffer + b->length - 8, tmp + b->length - 8, 8);
        std::memcpy(b->buffer, tmp, 8);
        return true;
    }
#endif
    // False here means the number does not suit the quick path; rec_get_from then tries the slower
    // formatters on the same buffer.
    case RecOp::whole_text: return small_whole_text(c.number, b->buffer, b->length);
    default: return false;
    }
}

/* The bindings from b on, every way a value can be moved. */
[[gnu::noinline]] int32_t rec_get_from(const RecBinding *b, const RecBinding *end, const char *cells)
{
    for (; b != end; ++b) {
        const Cell &c = cell_of(cells, b);
        // The first binding arrives here after move_common has already refused it in rec_get.
        // Trying again costs little and lets the later bindings still take the quick moves.
        if (move_common(b, c)) continue;
        switch (b->op) {
        case RecOp::whole_text:
            // Whole numbers end here; when format_whole_text declines, control falls through to
            // the general formatter. The break leaves the switch, not the loop.
            if (format_whole_text(c.number, b->buffer, b->length)) break;
            [[fallthrough]];
        case RecOp::number_text: format_numeric_text(c.number, b->value_kind, b->decimals, b->buffer, b->length); break;
        // Reached by character widths 1 to 3 and above 16, and by 9 to 16 as well in a build
        // without SSE2, where move_common has no case for them.
        default: pad_copy(b->buffer, b->length, c.text, c.len); break;
        }
    }
    return 0;
}

/* The common bindings take no call; the first other one hands the rest to rec_get_from. */
int32_t rec_get(host_recset *rsp, int32_t)
{
    RecSet *rs = reinterpret_cast<RecSet *>(rsp);
    // Runs once per row, so the pointer is tested for null alone and not looked up with
    // recset_is_live: the caller must pass a record set that has not been freed. A row must have
    // been read before. Nothing here is wrapped in guarded, so code added to this path must not
    // throw.
    if (rs == nullptr || !has_row(rs->ds)) [[unlikely]] return rec_get_refused(rs);
    // Fetched anew on each call, so the moves work on the cells of the handle's current row.
    const char *cells = reinterpret_cast<const char *>(rs->ds->cells);
    const RecBinding *b = rs->bindings.data(), *const end = b + rs->bindings.size();
    for (; b != end; ++b)
        if (!move_common(b, cell_of(cells, b))) return rec_get_from(b, end, cells);
    return 0;
}

int32_t rec_free(host_recset *rsp)
{
    return guarded("rec_free", [&] {
        RecSet *rs = reinterpret_cast<RecSet *>(rsp);
        if (!recset_is_live(rs)) return layer_status("rec_free was given no record set.");
        // Taken off the register while the object still exists, because the erase below destroys
        // it.
        forget_recset(rs);
        auto &list = rs->ds->recsets;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == rs) {
                // Erasing destroys the RecSet and invalidates the iterator, so the loop has to
                // stop at once; rs must not be used after this.
                list.erase(it);
                break;
            }
        return int32_t(0);
    });
}

/* ---- writing ---- */

int32_t out_create(host_ds *ds, int32_t var_count, int32_t, host_outset **out)
{
    return guarded("out_create", [&] {
        DsHandle *h = handle_of(ds);
        if (h == nullptr) return no_dataset("out_create");
        if (out == nullptr) return layer_status("out_create was given nowhere to put the layout.");
        if (!h->output) return layer_status("Data set " + display(h) + " is open for reading, not writing.");
        if (h->outset) return layer_status("Data set " + display(h) + " already has a variable layout.");
        if (var_count < 0) return layer_status("out_create was asked for a negative number of variables.");
        h->outset = std::make_unique<OutSet>();
        h->outset->ds = h;
        h->outset->capacity = var_count;
        register_outset(h->outset.get());
        *out = reinterpret_cast<host_outset *>(h->outset.get());
        return int32_t(0);
    });
}

// The zeroed record has a null name, so out_add_var refuses it until the module fills one in.
int32_t var_attr_init(attr_rec *attr)
{
    return guarded("var_attr_init", [&] {
        if (attr == nullptr) return layer_status("var_attr_init was given no attribute record.");
        std::memset(attr, 0, sizeof *attr);
        return int32_t(0);
    });
}

/* The kind of a numeric variable added to an output: a date, date-time or time when
   the record came from var_info of such a variable, otherwise a number (an integer
   too: a written value need not be whole). */
ValueKind numeric_kind_of(const attr_rec &attr)
{
    if (attr.host_d[ATTR_TAG_BYTE] != ATTR_KIND_TAG) return ValueKind::number;
    ValueKind kind = ValueKind(attr.host_d[ATTR_KIND_BYTE]);
    // iso_text_width serves as the test for date, date-time and time: other kinds give 0 and
    // become plain numbers.
    return iso_text_width(kind) != 0 ? kind : ValueKind::number;
}

// Variables are numbered by the order of these calls, and rec_put_rows refers to them by that
// position, from 0. Name, label and format are copied, so the record can be reused afterwards; the
// value buffer is not.
int32_t out_add_var(host_outset *osp, const attr_rec *attr, int32_t, void *buffer, int32_t length, int32_t,
                    int32_t)
{
    return guarded("out_add_var", [&] {
        OutSet *os = reinterpret_cast<OutSet *>(osp);
        if (!outset_is_live(os)) return layer_status("out_add_var was given no variable layout.");
        DsHandle *h = os->ds;
        if (attr == nullptr || attr->name == nullptr || attr->name_len <= 0)
            return layer_status("A variable added to data set " + display(h) + " has no name.");
        std::string name(attr->name, size_t(attr->name_len));
        if (os->finished)
            return layer_status("Variable " + name + " was added to data set " + display(h) +
                                " after its layout was finished.");
        if (attr->type != VAR_NUMERIC && attr->type != VAR_CHARACTER)
            return layer_status("Variable " + name + " added to data set " + display(h) + " has the type " +
                                std::to_string(int(attr->type)) + ", neither numeric nor character.");
        if (buffer == nullptr)
            return layer_status("Variable " + name + " added to data set " + display(h) + " has no buffer.");
        if (int32_t(os->vars.size()) >= os->capacity)
            return layer_status("The layout of data set " + display(h) + " was made for " +
                                std::to_string(os->capacity) + " variables; " + name + " is one more.");
        // Looks among the variables already in the layout, so a second variable of the same name
        // is refused.
        if (h->find_variable(name) >= 0)
            return layer_status("Variable " + name + " is already in data set " + display(h) + ".");
        OutBinding b;
        b.var.name = name;
        if (attr->label != nullptr && attr->label_len > 0) b.var.label.assign(attr->label, size_t(attr->label_len));
        if (attr->format != nullptr && attr->format_len > 0)
            b.var.format.assign(attr->format, size_t(attr->format_len));
        // The address is kept and the value read at each rec_put, so the buffer must outlive the
        // writing and hold the row's value by then.
        b.buffer = static_cast<const char *>(buffer);
        if (attr->type == VAR_NUMERIC) {
            /* The row holds a numeric value as an 8-byte number whatever its stored length. */
            b.var.kind = numeric_kind_of(*attr);
            // The length argument is ignored for numerics, since stage_row copies 8 bytes from the
            // buffer.
            b.var.length = NUMERIC_LENGTH;
            int iso_width = iso_text_width(b.var.kind);
            b.var.text_width = iso_width != 0 ? iso_width : NUMERIC_TEXT_WIDTH;
            b.length = NUMERIC_LENGTH;
        } else {
            // The length argument wins when it is positive, otherwise the record's own length
            // counts. The stored length is not capped; just the text width is held to
            // MAX_TEXT_WIDTH.
            int32_t n = length > 0 ? length : attr->length;
            if (n < 1)
                return layer_status("Character variable " + name + " added to data set " + display(h) +
                                    " has no length.");
            b.var.kind = ValueKind::string;
            b.var.length = n;
            b.var.text_width = std::min(n, MAX_TEXT_WIDTH);
            b.length = n;
        }
        os->vars.push_back(std::move(b));
        return int32_t(0);
    });
}

// Settles which variables are written, opens the output and begins it with them. Until this
// succeeds the handle has no new writer, rec_put refuses rows and spoolable_outputs does not
// accept the output.
int32_t out_finish(host_outset *osp)
{
    return guarded("out_finish", [&] {
        OutSet *os = reinterpret_cast<OutSet *>(osp);
        if (!outset_is_live(os)) return layer_status("out_finish was given no variable layout.");
        DsHandle *h = os->ds;
        if (os->finished) return layer_status("The layout of data set " + display(h) + " is already finished.");
        const DatasetOptions &opt = h->options;
        // Without KEEP= every variable starts as kept, with KEEP= none does.
        std::vector<bool> keep(os->vars.size(), opt.keep.empty());
        auto find = [&](const std::string &n) -> int { return h->find_variable(n); };
        for (const std::string &n : opt.keep) {
            int i = find(n);
            if (i < 0) return layer_status("Variable " + n + " named in KEEP= is not written to data set " + display(h) + ".");
            keep[size_t(i)] = true;
        }
        // DROP= comes after KEEP=, so a name in both is dropped. With variables A, B, C, KEEP=A B
        // and DROP=B, only A is written.
        for (const std::string &n : opt.drop) {
            int i = find(n);
            if (i < 0) return layer_status("Variable " + n + " named in DROP= is not written to data set " + display(h) + ".");
            keep[size_t(i)] = false;
        }
        std::vector<Variable> vars;
        for (size_t i = 0; i < os->vars.size(); ++i)
            if (keep[i]) {
                // Maps a column of the output back to its place in the layout; stage_row and
                // rec_put_rows rely on both lists having the same order.
                os->written.push_back(uint32_t(i));
                vars.push_back(os->vars[i].var);
            }
        if (vars.empty()) return layer_status("Data set " + display(h) + " would have no variables.");
        std::string error;
        std::unique_ptr<TableWriter> w = h->engine->open_output(h->location, &error);
        if (!w) return layer_status(error);
        int32_t st = w->begin(vars);
        if (st != 0) return st;
        // The writer moves into the handle only after begin has accepted the variables; on a
        // failure the local pointer destroys it. `finished` is set last, so a finished layout
        // implies a writer and a row of the right size.
        h->writer = std::move(w);
        os->row.resize(vars.size());
        os->finished = true;
        return int32_t(0);
    });
}

/* The bound values of the written variables into the layout's row. */
void stage_row(OutSet *os)
{
    for (size_t k = 0; k < os->written.size(); ++k) {
        const OutBinding &b = os->vars[os->written[k]];
        OutValue &v = os->row[k];
        if (b.var.kind == ValueKind::string) {
            // Trailing blanks are left out of the length: "AB" in an 8-byte buffer gives 2, an
            // all-blank value 0. The text is not copied, so the row points into the module's
            // buffer and is good just until the module changes it.
            uint32_t n = uint32_t(b.length);
            while (n > 0 && b.buffer[n - 1] == ' ') --n;
            v.text = b.buffer;
            v.len = n;
        } else {
            std::memcpy(&v.number, b.buffer, sizeof(double));
        }
    }
}

// Takes the bound values as they are at this moment and hands them to the writer. The test of
// `finished` also stands for the writer, which rec_put does not test on its own.
int32_t rec_put(host_outset *osp, int32_t)
{
    OutSet *os = reinterpret_cast<OutSet *>(osp);
    if (os == nullptr || !os->finished)
        return guarded("rec_put", [] { return layer_status("rec_put was given no finished variable layout."); });
    stage_row(os);
    return guarded("rec_put", [&] {
        // The writer is looked up through the handle each time, so after spool_outputs has
        // exchanged it in a worker the same layout writes to the spool.
        os->ds->writer->put(os->row.data());
        return int32_t(0);
    });
}

/* rec_put and the data set's write entry `count` times, the numeric variable added
   var_index-th (from 0) taking values[0], values[1], ... in turn; the other variables
   keep their bound values throughout. The writer lays out what the rows share once. */
int32_t rec_put_rows(host_outset *osp, ds_access *blk, int32_t var_index, const double *values, int32_t count,
                     int32_t *written)
{
    // Set before any check, so a refused call leaves a count of 0 and not an old one.
    if (written != nullptr) *written = 0;
    return guarded("rec_put_rows", [&] {
        OutSet *os = reinterpret_cast<OutSet *>(osp);
        if (os == nullptr || !os->finished) return layer_status("rec_put_rows was given no finished variable layout.");
        // Asked once per call, not per row, so a large count delays the answer to a stop request.
        if (stop_requested()) return layer_status(k_stopped_text);
        DsHandle *h = blk != nullptr ? handle_of(blk->ds) : nullptr;
        // The status goes into the handle's head below, so the access block must belong to the
        // very data set the layout was made for.
        if (h == nullptr || h != os->ds)
            return layer_status("rec_put_rows was given an access block that does not name the data set of its layout.");
        if (written == nullptr || count < 0 || (count > 0 && values == nullptr))
            return layer_status("rec_put_rows was given no values or nowhere to count the rows written.");
        // This index counts from 0 over all variables added, dropped ones included, unlike the
        // numbers from 1 that var_info takes.
        if (var_index < 0 || size_t(var_index) >= os->vars.size() ||
            os->vars[size_t(var_index)].var.kind == ValueKind::string)
            return layer_status("rec_put_rows was given variable " + std::to_string(var_index) + " of data set " +
                                display(h) + ", which is not a numeric variable of its layout.");
        // Staged once for the whole batch; the bound value of the varying variable is picked up
        // too, and the writer is told by `column` which one takes values[].
        stage_row(os);
        // Translates the layout index into an output column. With A, B, C added and B dropped,
        // index 2 becomes column 1, while index 1 leaves -1: the varying variable is not in the
        // output.
        int32_t column = -1;
        for (size_t k = 0; k < os->written.size(); ++k)
            if (os->written[k] == uint32_t(var_index)) column = int32_t(k);
        int32_t st = h->writer->write_rows(os->row.data(), column, values, count, written);
        // The status is left in the handle's head as well as returned, on success too, so a 0
        // replaces an earlier status there.
        h->head.head.status = st;
        return st != 0 ? io_status(blk, st, IO_OP_WRITE) : st;
    });
}

}  // namespace

// Sets just the data set entries and leaves the rest of svc as it was. The functions are local to
// this namespace, so modules reach them through these pointers; a new entry has no effect until it
// is assigned here.
void fill_dataset_services(host_services &svc)
{
    svc.var_info = var_info;
    svc.ds_info = ds_info;
    svc.ds_find_var = ds_find_var;
    svc.ds_declare_vars = ds_declare_vars;
    svc.ds_vars_done = ds_vars_done;
    svc.ds_read_begin = ds_read_begin;
    svc.ds_read_end = ds_read_end;
    svc.ds_close = ds_close;
    svc.io_status = io_status;
    svc.rec_create = rec_create;
    svc.rec_bind_var = rec_bind_var;
    svc.rec_bind_done = rec_bind_done;
    svc.rec_get = rec_get;
    svc.rec_free = rec_free;
    svc.out_create = out_create;
    svc.var_attr_init = var_attr_init;
    svc.out_add_var = out_add_var;
    svc.out_finish = out_finish;
    svc.rec_put = rec_put;
    svc.rec_put_rows = rec_put_rows;
}

}  // namespace zyn
