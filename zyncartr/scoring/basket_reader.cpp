/*
** The transaction reader: one sequential pass over DATA=, cut into baskets of adjacent
** observations with byte-for-byte equal ID values. Each observation's TARGET text is
** looked up in the item dictionary (never inserted); baskets that are too large, too
** small or anonymous are dropped; every other basket is completed with its ancestors
** and handed to the registered scorer. All buffers are sized once from MAXSZ.
*/
#include "basket.h"
#include "output.h"
#include "../host/host_binding.h"
#include "../rules/item_dict.h"
#include "../rules/rule_node.h"
#include "../text/padded_text.h"
#include "../hierarchy/hierarchy_cycle.h"

/* The reader's buffers, all from the work pool. */
struct reader_buffers {
    uint8_t *cur_ids;        /* ID values of the observation just read                  */
    uint8_t *basket_ids;     /* ID values of the basket being built                     */
    counted_text *target;    /* TARGET text after its 2-byte length                     */
    double *seq_value;       /* SEQUENCE value, with a SEQUENCE variable                */
    item_entry **entries;    /* the basket's entries                                    */
    double *times;           /* entry times, with a SEQUENCE variable                   */
    int32_t *numbers;        /* item numbers handed to the scorer                       */
    double *last_time;       /* per item number: last time an ancestor was added        */
    int64_t id_bytes, target_bytes, capacity, items;
};

/* The observation stream: record set, access block and the skip rules. */
struct reader_stream {
    host_recset *rec;
    ds_access blk;
    reader_buffers *buf;
    var_ref *id_vars;
    int32_t id_count;
    int32_t target_width;
    int32_t target_numeric;  /* TARGET is numeric: looked up by the number's own text   */
    int32_t id_nomiss, target_nomiss;
    int32_t quiet;           /* failures are left to the caller to report             */
    int32_t status;          /* the last failing status                               */
    int64_t obs;             /* observations read                                      */
    int64_t basket_start;    /* observation that opened the current basket             */
    split_check *split;      /* customers whose observations are not adjacent, or null */
};

enum { OBS_FAILED = -1, OBS_END = 0, OBS_READ = 1 };

static void *buffer_alloc(host_pool *pool, int64_t bytes)
{
    return hs()->pool_alloc(pool, bytes > 0 ? bytes : 8, POOL_FLAGS_WORK);
}

static void buffer_free(host_pool *pool, void *p, int64_t bytes)
{
    if (p != nullptr) hs()->pool_free(pool, p, bytes > 0 ? bytes : 8, 0);
}

static void free_buffers(reader_buffers *b, host_pool *pool)
{
    buffer_free(pool, b->cur_ids, b->id_bytes);
    buffer_free(pool, b->basket_ids, b->id_bytes);
    buffer_free(pool, b->target, b->target_bytes);
    buffer_free(pool, b->seq_value, sizeof(double));
    buffer_free(pool, b->entries, b->capacity * (int64_t)sizeof(item_entry *));
    buffer_free(pool, b->times, b->capacity * (int64_t)sizeof(double));
    buffer_free(pool, b->numbers, b->capacity * (int64_t)sizeof(int32_t));
    buffer_free(pool, b->last_time, b->items * (int64_t)sizeof(double));
}

/* 0, or -1 when an allocation returned nothing. */
static int32_t alloc_buffers(reader_buffers *b, host_pool *pool, int32_t id_count, var_ref *id_vars,
                             var_ref *target_var, int timed, item_dict *dict, int32_t max_size)
{
    b->id_bytes = 0;
    for (int32_t i = 0; i < id_count; i++) b->id_bytes += id_vars[i].length;
    b->target_bytes = COUNTED_TEXT_HEAD + (int64_t)target_var->text_width + BASKET_TARGET_SLACK;
    b->capacity = basket_entry_capacity(max_size, dict);
    b->items = (int64_t)dict->item_count + 1;
    if ((b->cur_ids = (uint8_t *)buffer_alloc(pool, b->id_bytes)) == nullptr) return -1;
    if ((b->basket_ids = (uint8_t *)buffer_alloc(pool, b->id_bytes)) == nullptr) return -1;
    if ((b->target = (counted_text *)buffer_alloc(pool, b->target_bytes)) == nullptr) return -1;
    if (timed && (b->seq_value = (double *)buffer_alloc(pool, sizeof(double))) == nullptr) return -1;
    b->entries = (item_entry **)buffer_alloc(pool, b->capacity * (int64_t)sizeof(item_entry *));
    if (b->entries == nullptr) return -1;
    if (timed && (b->times = (double *)buffer_alloc(pool, b->capacity * (int64_t)sizeof(double))) == nullptr)
        return -1;
    if ((b->numbers = (int32_t *)buffer_alloc(pool, b->capacity * (int64_t)sizeof(int32_t))) == nullptr)
        return -1;
    if (timed && dict->levels != 0) {
        b->last_time = (double *)buffer_alloc(pool, b->items * (int64_t)sizeof(double));
        if (b->last_time == nullptr) return -1;
    }
    return 0;
}

/* Creates and binds the record set and starts reading: 0 or the failing status. */
static int32_t bind_stream(reader_stream *s, host_ds *ds, var_ref *target_var, var_ref *sequence_var)
{
    const host_services *svc = hs();
    int32_t count = s->id_count + 1 + (sequence_var != nullptr ? 1 : 0);
    int32_t st = svc->rec_create(ds, count, &s->rec);
    if (host_failed(st)) return st;
    int64_t off = 0;
    for (int32_t i = 0; i < s->id_count; i++) {
        var_ref *v = &s->id_vars[i];
        st = svc->rec_bind_var(s->rec, v->var_num, 0, s->buf->cur_ids + off, v->length,
                               BIND_INTERNAL, 0, 0);
        if (host_failed(st)) return st;
        off += v->length;
    }
    st = svc->rec_bind_var(s->rec, target_var->var_num, 0, s->buf->target->text,
                           target_var->text_width, BIND_TEXT, 0, 0);
    if (host_failed(st)) return st;
    if (sequence_var != nullptr) {
        st = svc->rec_bind_var(s->rec, sequence_var->var_num, 0, s->buf->seq_value, sizeof(double),
                               BIND_INTERNAL, 0, 0);
        if (host_failed(st)) return st;
    }
    st = svc->rec_bind_done(s->rec);
    if (host_failed(st)) return st;
    st = svc->ds_read_begin(ds, BASKET_READ_MODE);
    if (host_failed(st)) return st;
    s->blk.ds = ds;
    return 0;
}

static int target_blank(const reader_stream *s)
{
    return all_bytes_are(TEXT_BLANK, s->buf->target->text, s->target_width);
}

/* Reads one observation; a failing status is reported. */
static int32_t read_obs(reader_stream *s)
{
    int32_t st = ds_next(&s->blk);
    if (st == 0) st = hs()->rec_get(s->rec, 0);
    if (st == 0) {
        s->obs++;
        return OBS_READ;
    }
    if (host_is_eod(st)) return OBS_END;
    s->status = st;
    if (!s->quiet) host_report(st);
    return OBS_FAILED;
}

/* The next observation of the current basket or the next: blank TARGET values are
   passed over under NOMISS on the TARGET statement. */
static int32_t next_obs(reader_stream *s)
{
    for (;;) {
        int32_t r = read_obs(s);
        if (r != OBS_READ || !s->target_nomiss || !target_blank(s)) return r;
    }
}

/* The first observation that is not skipped by either NOMISS. Anonymous observations
   before it are baskets as they would be anywhere else, each run of equal ID values one
   basket, dropped: they count among the customers read. Blank TARGET values under
   NOMISS are passed over without a trace, as next_obs does. */
static int32_t first_obs(reader_stream *s, basket_tally *tally)
{
    reader_buffers *b = s->buf;
    int in_run = 0;
    for (;;) {
        int32_t r = read_obs(s);
        if (r != OBS_READ) return r;
        if (s->target_nomiss && target_blank(s)) continue;
        if (s->id_nomiss && ids_all_missing(b->cur_ids, s->id_vars, s->id_count)) {
            if (!in_run || __builtin_memcmp(b->cur_ids, b->basket_ids, (size_t)b->id_bytes) != 0) {
                tally->customers += 1;
                tally->dropped += 1;
                __builtin_memcpy(b->basket_ids, b->cur_ids, (size_t)b->id_bytes);
                in_run = 1;
            }
            continue;
        }
        return r;
    }
}

/* The basket being built. */
struct basket_state {
    int32_t n;               /* observations                                           */
    int32_t j;               /* entries                                                */
    int32_t too_large;
};

/* Adds the current observation's item; 0, or END_DATA_MISFIT for a hierarchy parent. */
static int32_t take_item(reader_stream *s, item_dict *dict, int32_t max_size, basket_state *bs)
{
    reader_buffers *b = s->buf;
    bs->n += 1;
    if (bs->n > max_size) {
        bs->too_large = 1;
        return 0;
    }
    int32_t len = trimmed_length(b->target->text, s->target_width);
    b->target->len = (uint16_t)len;
    item_entry *e;
    if (!s->target_numeric) {
        e = dict_lookup(dict, b->target, 0);
    } else {
        /* A number by its own text, the key of every numeric value; then as formatted,
           for a character key written right-justified in the target's width. */
        int32_t lead = number_own_text(b->target);
        e = dict_lookup(dict, b->target, 0);
        if (e == nullptr && lead > 0 && dict->blank_led_keys) {
            __builtin_memmove(b->target->text + lead, b->target->text, b->target->len);
            __builtin_memset(b->target->text, ' ', (size_t)lead);
            b->target->len = (uint16_t)len;
            e = dict_lookup(dict, b->target, 0);
        }
        len = b->target->len;
    }
    if (e == nullptr) return 0;
    if (e->role == ITEM_ROLE_PARENT) {
        hs()->log_msg(LOG_ERROR "Transaction item \"%*s\" also appears in the", len, b->target->text);
        hs()->log_msg(LOG_ERROR_MORE "item hierarchy. Aborting execution.");
        note_hierarchy_cycle(e);
        return END_DATA_MISFIT;
    }
    if (b->times == nullptr) {
        if (e->in_basket != 0) return 0;
        e->in_basket = 1;
    } else {
        b->times[bs->j] = *b->seq_value;
    }
    b->entries[bs->j++] = e;
    return 0;
}

/* Closes the basket: drops it or completes and scores it; then resets the marks. */
static void close_basket(reader_stream *s, item_dict *dict, int32_t min_size, scorer_hook *scorer,
                         basket_state *bs, basket_tally *tally)
{
    reader_buffers *b = s->buf;
    tally->customers += 1;
    if (s->split != nullptr) split_check_run(s->split, b->basket_ids, s->basket_start);
    s->basket_start = s->obs;
    int drop = bs->too_large || bs->n < min_size ||
               (s->id_nomiss && ids_all_missing(b->basket_ids, s->id_vars, s->id_count));
    if (drop) {
        tally->dropped += 1;
    } else {
        tally->scored += 1;
        if (dict->levels != 0) bs->j = add_ancestors(b->entries, b->times, b->last_time, bs->j, b->capacity);
        for (int32_t i = 0; i < bs->j; i++) b->numbers[i] = b->entries[i]->item_no;
        /* Distinct entries sorted by item number are the same as their sorted numbers. */
        if (b->times == nullptr) sort_ascending(b->numbers, bs->j);
        basket bk = {};
        bk.item_count = bs->j;
        bk.id_values = b->basket_ids;
        bk.item_numbers = b->numbers;
        bk.times = b->times;
        scorer->score(scorer->owner, &bk);
    }
    for (int32_t i = 0; i < bs->j; i++) b->entries[i]->in_basket = 0;
    __builtin_memcpy(b->basket_ids, b->cur_ids, (size_t)b->id_bytes);
    bs->n = bs->j = bs->too_large = 0;
}

static int64_t rows_written(const scorer_hook *scorer)
{
    if (scorer->owner == nullptr || scorer->owner->output == nullptr) return 0;
    return scorer->owner->output->rows_written;
}

int32_t report_pass(const part_tally *t)
{
    int32_t rc = 0;
    if (!t->observed) {
        hs()->log_msg(LOG_WARNING "No observations in the input data set%n");
        rc = END_NOTHING_SCORED;
    } else if (t->scored == 0) {
        hs()->log_msg(LOG_WARNING "No valid baskets were found in the data set.%n");
        rc = END_NOTHING_SCORED;
    }
    hs()->log_msg(LOG_NOTE "Customers read: %lld; baskets scored: %lld; dropped: %lld; rows written: %lld.",
                  (long long)t->customers, (long long)t->scored, (long long)t->dropped, (long long)t->rows);
    return rc;
}

/* Reads on to the first observation that surely opens a basket of its own: one whose
   ID values differ from the observation before it, with an observation before it that
   the start of the data set would not have passed over. 1 then, 0 at the end. */
static int32_t find_basket_start(reader_stream *s)
{
    reader_buffers *b = s->buf;
    int have_prev = 0, passed = 0;
    for (;;) {
        int32_t r = next_obs(s);
        if (r == OBS_FAILED) return s->status;
        if (r == OBS_END) return 0;
        if (have_prev && passed && __builtin_memcmp(b->cur_ids, b->basket_ids, (size_t)b->id_bytes) != 0) return 1;
        __builtin_memcpy(b->basket_ids, b->cur_ids, (size_t)b->id_bytes);
        have_prev = 1;
        if (!(s->id_nomiss && ids_all_missing(b->cur_ids, s->id_vars, s->id_count))) passed = 1;
    }
}

/* The pass itself, once the stream is bound; the caller frees the buffers. A later
   part begins with a basket, so its first observation opens one as it would in the
   middle of the data set. */
static int32_t stream_baskets(reader_stream *s, item_dict *dict, int32_t max_size, int32_t min_size,
                              scorer_hook *scorer, int32_t mode, basket_tally *tally)
{
    if (mode == PASS_FIND_START) return find_basket_start(s);
    int32_t r = mode == PASS_LATER_PART ? next_obs(s) : first_obs(s, tally);
    if (r == OBS_FAILED) return END_HOST_FAILED;
    if (r == OBS_END) return 0;
    tally->observed = 1;
    reader_buffers *b = s->buf;
    __builtin_memcpy(b->basket_ids, b->cur_ids, (size_t)b->id_bytes);
    s->basket_start = s->obs;
    basket_state bs = {};
    for (;;) {
        int32_t rc = take_item(s, dict, max_size, &bs);
        if (rc != 0) {
            for (int32_t i = 0; i < bs.j; i++) b->entries[i]->in_basket = 0;
            return rc;
        }
        r = next_obs(s);
        if (r == OBS_FAILED) return END_HOST_FAILED;
        if (r == OBS_END) break;
        if (__builtin_memcmp(b->cur_ids, b->basket_ids, (size_t)b->id_bytes) != 0)
            close_basket(s, dict, min_size, scorer, &bs, tally);
    }
    close_basket(s, dict, min_size, scorer, &bs, tally);
    return 0;
}

void confirm_split_runs(const pass_args *a, split_check *c)
{
    reader_buffers buf = {};
    int32_t complete = 0;
    if (alloc_buffers(&buf, a->pool, a->id_count, a->id_vars, a->target_var, a->sequence_var != nullptr,
                      a->dict, a->max_size) == 0) {
        split_confirm_begin(c);
        reader_stream s = {};
        s.buf = &buf;
        s.id_vars = a->id_vars;
        s.id_count = a->id_count;
        s.target_width = a->target_var->text_width;
        s.id_nomiss = a->id_nomiss;
        s.target_nomiss = a->target_nomiss;
        s.quiet = 1;   /* the pass read it all; a failure now only leaves the check partial */
        basket_tally ignored = {};
        if (bind_stream(&s, a->data, a->target_var, a->sequence_var) == 0) {
            /* The runs as the pass cut them: the same skips, the same comparisons. */
            int32_t r = first_obs(&s, &ignored);
            int64_t start = s.obs;
            __builtin_memcpy(buf.basket_ids, buf.cur_ids, (size_t)buf.id_bytes);
            while (r == OBS_READ) {
                r = next_obs(&s);
                if (r == OBS_READ && __builtin_memcmp(buf.cur_ids, buf.basket_ids, (size_t)buf.id_bytes) == 0)
                    continue;
                if (r == OBS_FAILED) break;
                if (split_confirm_run(c, buf.basket_ids, start) == 0) {
                    complete = 1;   /* past the last run that had to be compared */
                    break;
                }
                if (r == OBS_END) complete = 1;
                start = s.obs;
                __builtin_memcpy(buf.basket_ids, buf.cur_ids, (size_t)buf.id_bytes);
            }
        }
    }
    split_confirm_end(c, complete);
    free_buffers(&buf, a->pool);
}

int32_t read_pass(const pass_args *a, int32_t mode, basket_tally *tally)
{
    reader_buffers buf = {};
    if (alloc_buffers(&buf, a->pool, a->id_count, a->id_vars, a->target_var, a->sequence_var != nullptr,
                      a->dict, a->max_size) != 0) {
        free_buffers(&buf, a->pool);
        return END_NO_MEMORY;
    }
    /* Customers whose observations are not adjacent: a whole pass reports them; a part
       keeps the runs the step's process replays to report them for all the parts. */
    split_check split;
    split_check *check = nullptr;
    if (mode != PASS_FIND_START) {
        check = &split;
        if (split_check_init(check, a->pool, buf.id_bytes) != 0 ||
            (mode != PASS_WHOLE && split_check_keep_runs(check, a->pool) != 0)) {
            split_check_free(check, a->pool);
            free_buffers(&buf, a->pool);
            return END_NO_MEMORY;
        }
    }
    reader_stream s = {};
    s.buf = &buf;
    s.split = check;
    s.id_vars = a->id_vars;
    s.id_count = a->id_count;
    s.target_width = a->target_var->text_width;
    s.target_numeric = a->target_var->type == VAR_NUMERIC;
    s.id_nomiss = a->id_nomiss;
    s.target_nomiss = a->target_nomiss;
    s.quiet = mode == PASS_FIND_START;

    int32_t rc;
    int32_t st = bind_stream(&s, a->data, a->target_var, a->sequence_var);
    if (st != 0) {
        if (!s.quiet) host_report(st);
        rc = s.quiet ? st : END_HOST_FAILED;
    } else {
        rc = stream_baskets(&s, a->dict, a->max_size, a->min_size, a->scorer, mode, tally);
    }
    if (check != nullptr) {
        /* Memory the check cannot get later only makes it partial, as its note says. */
        if (rc == 0 && mode == PASS_WHOLE) {
            if (split_confirm_needed(check)) confirm_split_runs(a, check);
            split_check_report(check, a->id_vars);
        }
        if (rc == 0 && mode != PASS_WHOLE) tally->runs = split_check_take_runs(check, s.obs, &tally->runs_bytes);
        split_check_free(check, a->pool);
    }
    free_buffers(&buf, a->pool);
    return rc;
}

int32_t read_baskets(host_ds *data_ds, int32_t id_count, var_ref *id_vars, var_ref *target_var,
                     var_ref *sequence_var, item_dict *dict, int32_t max_size, int32_t min_size,
                     scorer_hook *scorer, host_pool *pool, int32_t id_nomiss,
                     int32_t target_nomiss)
{
    pass_args a = {data_ds, id_count, id_vars, target_var, sequence_var, dict, max_size, min_size,
                   scorer, pool, id_nomiss, target_nomiss};
    basket_tally tally = {};
    int32_t rc = read_pass(&a, PASS_WHOLE, &tally);
    if (rc != 0) return rc;
    part_tally sums = {tally.customers, tally.scored, tally.dropped, rows_written(scorer), tally.observed, 0, nullptr, 0};
    return report_pass(&sums);
}
