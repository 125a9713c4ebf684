/*
** Rule loading: after the layout is recognised, binds the item variables, reads every
** observation of the RULES data set into a rule node and turns every item text into an
** item number through the item dictionary. The number of items of a rule comes from
** its count variables; counts the data set cannot satisfy stop the run with a message
** that names the observation, instead of reading past the item variables.
*/
#include <stddef.h>

#include "rule_node.h"
#include "rules_layout.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../memory/work_arena.h"
#include "../text/padded_text.h"

#define RULE_LIMIT_MAX 2147483647          /* a rule limit beyond int32 means no limit */
#define COUNT_LABEL_MAX 32                 /* "LHS + RHS", "SET_SIZE + 1"              */

/* Scratch of one load, from the work pool, returned when the load ends. */
struct load_scratch {
    int32_t g;                  /* item variables bound                               */
    counted_text **bufs;        /* g value buffers                                    */
    int32_t *widths;            /* g text widths                                      */
    int16_t *types;             /* g variable types                                   */
    int32_t *items;             /* item numbers of the observation being read         */
    int32_t item_room;          /* entries of items                                   */
    int32_t item_cap;           /* entries a rule may fill                            */
    counted_text *piece;        /* one item cut out of a sequence itemset             */
    int32_t piece_room;         /* text bytes of piece                                */
};

static void *pool_take(host_pool *pool, int64_t bytes)
{
    return RUN_ALLOC(pool, bytes, POOL_FLAGS_WORK, "a buffer of the rule loader");
}

static void bind_item_vars(host_ds *ds, rules_layout *lay, rule_set *rs, int32_t target_width,
                           load_scratch *s)
{
    const host_services *svc = hs();
    int32_t g = lay->item_vars;
    s->g = g;
    s->bufs = (counted_text **)pool_take(rs->pool, (int64_t)g * (int64_t)sizeof(counted_text *));
    s->widths = (int32_t *)pool_take(rs->pool, (int64_t)g * (int64_t)sizeof(int32_t));
    s->types = (int16_t *)pool_take(rs->pool, (int64_t)g * (int64_t)sizeof(int16_t));
    int64_t room = rs->format == FORMAT_SEQUENCE ? (int64_t)SEQ_SLOTS_PER_VAR * g : g;
    s->item_room = (int32_t)room;
    s->item_cap = rs->format == FORMAT_SEQUENCE && room > SEQ_SLOTS_MAX ? SEQ_SLOTS_MAX : (int32_t)room;
    s->items = (int32_t *)pool_take(rs->pool, room * (int64_t)sizeof(int32_t));

    int32_t widest = 0;
    char name[PROBE_NAME_WIDTH];
    for (int32_t k = 0; k < g; k++) {
        int32_t len = item_var_name(lay->prefix, k + 1, name);
        int32_t num = 0;
        int32_t st = svc->ds_find_var(ds, name, len, &num, 0);
        if (st != 0) end_run_reporting(st);
        attr_rec attr;
        st = svc->var_info(ds, num, &attr);
        if (host_failed(st)) end_run_reporting(st);
        int32_t width = attr.text_width > 0 ? attr.text_width : 0;
        s->widths[k] = width;
        s->types[k] = (int16_t)attr.type;
        s->bufs[k] = (counted_text *)pool_take(rs->pool, COUNTED_TEXT_HEAD + width);
        s->bufs[k]->len = 0;
        if (width > widest) widest = width;
        st = svc->rec_bind_var(lay->recset, num, 0, s->bufs[k]->text, width, BIND_TEXT, 0, 0);
        if (host_failed(st)) end_run_reporting(st);
    }
    s->piece_room = widest > target_width ? widest : target_width;
    s->piece = (counted_text *)pool_take(rs->pool, COUNTED_TEXT_HEAD + s->piece_room);
}

static void free_scratch(rule_set *rs, load_scratch *s)
{
    const host_services *svc = hs();
    for (int32_t k = 0; k < s->g; k++)
        svc->pool_free(rs->pool, s->bufs[k], COUNTED_TEXT_HEAD + s->widths[k], 0);
    svc->pool_free(rs->pool, s->bufs, (int64_t)s->g * (int64_t)sizeof(counted_text *), 0);
    svc->pool_free(rs->pool, s->widths, (int64_t)s->g * (int64_t)sizeof(int32_t), 0);
    svc->pool_free(rs->pool, s->types, (int64_t)s->g * (int64_t)sizeof(int16_t), 0);
    svc->pool_free(rs->pool, s->items, (int64_t)s->item_room * (int64_t)sizeof(int32_t), 0);
    svc->pool_free(rs->pool, s->piece, COUNTED_TEXT_HEAD + s->piece_room, 0);
}

/* Observations that load but deserve a word, each kind counted with its first case. */
struct load_notes {
    int32_t fractional;         /* count values that are not whole numbers            */
    int32_t fractional_obs;     /* the first of them                                  */
    var_name fractional_name;
    double fractional_value;
    int32_t no_arrow;           /* layout 3 rules without an arrow among their items  */
    int32_t no_arrow_obs;
};

/* ---- Counts that the data set cannot satisfy ---------------------------------------- */

static int is_missing(double v) { return v != v || v == host_missing(); }

/* A value that a %d conversion shows faithfully. */
static int fits_int(double v) { return v > -2147483648.0 && v < 2147483648.0; }

[[noreturn]] static void refuse_missing(int32_t obs, var_name name)
{
    hs()->log_msg(LOG_ERROR "RULES observation %d: %*s is missing.", (int)obs, (int)name.len, name.text);
    end_run(END_HOST_FAILED);
}

[[noreturn]] static void refuse_negative(int32_t obs, var_name name, double v)
{
    if (fits_int(v))
        hs()->log_msg(LOG_ERROR "RULES observation %d: %*s = %d is negative.", (int)obs, (int)name.len,
                      name.text, (int)v);
    else
        hs()->log_msg(LOG_ERROR "RULES observation %d: %*s = %f is negative.", (int)obs, (int)name.len,
                      name.text, v);
    end_run(END_HOST_FAILED);
}

[[noreturn]] static void refuse_too_many(int32_t obs, int16_t format, const rules_layout *lay, double total)
{
    /* The label says how the count was formed: LHS + RHS, SET_SIZE + 1, SIZE, NITEMS. */
    char label[COUNT_LABEL_MAX];
    int32_t len = lay->count1_name.len;
    __builtin_memcpy(label, lay->count1_name.text, (size_t)len);
    if (lay->count2_name.len > 0) {
        __builtin_memcpy(label + len, " + ", 3);
        __builtin_memcpy(label + len + 3, lay->count2_name.text, (size_t)lay->count2_name.len);
        len += 3 + lay->count2_name.len;
    } else if (format == FORMAT_ARROW) {   /* the arrow item takes one more variable */
        __builtin_memcpy(label + len, " + 1", 4);
        len += 4;
    }
    if (fits_int(total))
        hs()->log_msg(LOG_ERROR "RULES observation %d: %*s = %d asks for more item variables than the %d "
                      "the data set has.",
                      (int)obs, (int)len, label, (int)total, (int)lay->item_vars);
    else
        hs()->log_msg(LOG_ERROR "RULES observation %d: %*s = %f asks for more item variables than the %d "
                      "the data set has.",
                      (int)obs, (int)len, label, total, (int)lay->item_vars);
    end_run(END_HOST_FAILED);
}

[[noreturn]] static void refuse_sequence_overflow(int32_t obs, int32_t nitems, int32_t cap)
{
    hs()->log_msg(LOG_ERROR "RULES observation %d: NITEMS = %d asks for more than the %d items and "
                  "separators a sequence rule may hold.",
                  (int)obs, (int)nitems, (int)cap);
    end_run(END_HOST_FAILED);
}

[[noreturn]] static void refuse_no_items(int32_t obs)
{
    hs()->log_msg(LOG_ERROR "RULES observation %d: the rule has no item; a rule needs at least one.", (int)obs);
    end_run(END_HOST_FAILED);
}

/* Truncates a count value; a missing or negative count ends the run, a fractional one
   is noted. */
static double checked_count(double v, var_name name, int32_t obs, load_notes *notes)
{
    if (is_missing(v)) refuse_missing(obs, name);
    double t = __builtin_trunc(v);
    if (t < 0) refuse_negative(obs, name, t);
    if (t != v && notes->fractional++ == 0) {
        notes->fractional_obs = obs;
        notes->fractional_name = name;
        notes->fractional_value = v;
    }
    return t;
}

static void report_notes(const load_notes *n)
{
    const host_services *svc = hs();
    if (n->fractional != 0) {
        svc->log_msg(LOG_WARNING "RULES observation %d: %*s = %f is not a whole number; its whole part was used.",
                     (int)n->fractional_obs, (int)n->fractional_name.len, n->fractional_name.text,
                     n->fractional_value);
        svc->log_msg(LOG_WARNING_MORE "Count values that are not whole numbers: %d.", (int)n->fractional);
    }
    if (n->no_arrow != 0) {
        svc->log_msg(LOG_WARNING "RULES observation %d: no arrow item among the SET_SIZE + 1 item variables;",
                     (int)n->no_arrow_obs);
        svc->log_msg(LOG_WARNING_MORE "the rule has no right side and its last item is not used. Rules like it: %d.",
                     (int)n->no_arrow);
    }
}

/* ---- Items of one observation ------------------------------------------------------- */

/* TARGET and the rule items of another type are matched by the number's own text (every
   numeric value is keyed by it, see number_own_text); the log says so. A character
   sequence itemset beside a numeric TARGET is the usual form of sequence rules and
   needs no word. */
static void match_across_types(rule_set *rs, const load_scratch *s, int32_t target_width)
{
    int any_char = 0, any_numeric = 0;
    for (int32_t k = 0; k < s->g; k++) {
        if (s->types[k] == VAR_NUMERIC) any_numeric = 1;
        else any_char = 1;
    }
    if (target_width > 0 && any_char && rs->format != FORMAT_SEQUENCE) {
        hs()->log_msg(LOG_WARNING "TARGET is numeric and rule items are character: a transaction item is also "
                      "matched by the text of its number.");
    } else if (target_width == 0 && any_numeric) {
        hs()->log_msg(LOG_WARNING "TARGET is character and rule items are numeric: rule items are matched by the "
                      "text of their numbers.");
    }
}

/* Zero or more '=' and one final '>': the arrow between the sides in layout 3. */
static int is_arrow(const counted_text *t)
{
    if (t->len == 0 || t->text[t->len - 1] != '>') return 0;
    for (int32_t i = 0; i + 1 < t->len; i++)
        if (t->text[i] != '=') return 0;
    return 1;
}

static void append_item(load_scratch *s, int32_t *count, int32_t value, int32_t obs, int32_t nitems)
{
    if (*count >= s->item_cap) refuse_sequence_overflow(obs, nitems, s->item_cap);
    s->items[(*count)++] = value;
}

/* Looks up the n item values of the observation and returns how many item numbers were
   appended; in layout 3 an arrow item sets the counts of the sides. */
static int32_t collect_items(rule_set *rs, rules_layout *lay, load_scratch *s, int32_t n,
                             int32_t target_width, int32_t obs, load_notes *notes)
{
    int32_t count = 0;
    int arrow_seen = 0;
    for (int32_t k = 0; k < n; k++) {
        counted_text *v = s->bufs[k];
        v->len = (uint16_t)trimmed_length(v->text, s->widths[k]);
        if (s->types[k] == VAR_NUMERIC) number_own_text(v);
        if (rs->format == FORMAT_SEQUENCE) {
            /* Beside a numeric TARGET an item's leading blanks do not count (an item
               right-justified in the target's width, as written, is the same item). */
            const char *cursor = v->text;
            while (split_next_item(v, s->piece, 0, &cursor) != 0) {
                if (target_width != 0) number_own_text(s->piece);
                append_item(s, &count, dict_lookup(rs->dict, s->piece, 1)->item_no, obs, n);
            }
            append_item(s, &count, -1, obs, n);
            continue;
        }
        if (rs->format == FORMAT_ARROW && !arrow_seen && is_arrow(v)) {
            arrow_seen = 1;
            lay->slots[BOUND_COUNT1] = k;
            lay->slots[BOUND_COUNT2] = n - 1 - k;
            continue;
        }
        s->items[count++] = dict_lookup(rs->dict, v, 1)->item_no;
    }
    if (rs->format == FORMAT_ARROW && !arrow_seen && notes->no_arrow++ == 0) notes->no_arrow_obs = obs;
    if (rs->format == FORMAT_SEQUENCE) {
        int32_t real = 0;
        for (int32_t i = 0; i < count; i++) real += s->items[i] >= 0;
        if (real == 0) refuse_no_items(obs);
    }
    return count;
}

/* Number of item variables the observation uses; -1 skips the observation. */
static int32_t settle_item_count(rule_set *rs, rules_layout *lay, int32_t obs, load_notes *notes)
{
    double c1 = checked_count(lay->slots[BOUND_COUNT1], lay->count1_name, obs, notes);
    double c2 = 0;
    if (rs->format == FORMAT_COUNTED)
        c2 = checked_count(lay->slots[BOUND_COUNT2], lay->count2_name, obs, notes);
    /* A rule without items would be written for every customer. */
    if (c1 + c2 == 0) refuse_no_items(obs);
    lay->slots[BOUND_COUNT1] = c1;
    lay->slots[BOUND_COUNT2] = c2;
    double n = c1 + c2;
    if (rs->format == FORMAT_ARROW) {
        if (c1 == 1) return -1;          /* a one-item set is no rule */
        n = c1 + 1;                      /* the arrow takes an item variable */
    }
    if (n > lay->item_vars) refuse_too_many(obs, rs->format, lay, n);
    return (int32_t)n;
}

static void narrow_bounds(rule_set *rs, int32_t n_lhs, int32_t total)
{
    if (n_lhs < rs->min_lhs) rs->min_lhs = (uint16_t)n_lhs;
    if (n_lhs > rs->max_lhs) rs->max_lhs = (uint16_t)n_lhs;
    if (total < rs->min_items) rs->min_items = (uint16_t)total;
    if (total > rs->max_items) rs->max_items = (uint16_t)total;
}

static rule_node *new_rule_node(work_arena *arena, int32_t n_items, int32_t n_measures)
{
    int64_t bytes = arena_round((int64_t)sizeof(rule_node) + (int64_t)n_items * (int64_t)sizeof(int32_t)) +
                    (int64_t)n_measures * (int64_t)sizeof(double);
    rule_node *r = (rule_node *)arena_alloc(arena, bytes);
    __builtin_memset(r, 0, (size_t)bytes);
    return r;
}

/* Makes the rule node of one observation and appends it to the rule list. */
static void add_rule(rule_set *rs, rules_layout *lay, load_scratch *s, int32_t n, int32_t appended)
{
    rule_node *r = new_rule_node(rs->arena, appended, rs->top != 0 ? RANK_MEASURES : 0);
    r->rule_id = lay->slots[BOUND_ID];
    int32_t total;
    if (rs->format == FORMAT_SEQUENCE) {
        r->n_lhs = (uint16_t)appended;
        r->n_rhs = (int16_t)n;
        __builtin_memcpy(r->items, s->items, (size_t)appended * sizeof(int32_t));
        total = n;
    } else {
        int32_t n_lhs = (int32_t)lay->slots[BOUND_COUNT1];
        int32_t n_rhs = (int32_t)lay->slots[BOUND_COUNT2];
        int32_t m = n_lhs + n_rhs;
        /* Only the key part is sorted: under NO_RHS the right side keeps its order. */
        sort_ascending(s->items, rs->no_rhs != 0 ? n_lhs : m);
        r->n_lhs = (uint16_t)n_lhs;
        r->n_rhs = (int16_t)n_rhs;
        __builtin_memcpy(r->items, s->items, (size_t)m * sizeof(int32_t));
        total = m;
    }
    if (rs->top != 0) {
        double *m = rule_measures(rs, r);
        m[RANK_BY_CONF] = lay->slots[BOUND_CONF];
        m[RANK_BY_LIFT] = lay->slots[BOUND_LIFT];
        m[RANK_BY_SUPPORT] = lay->slots[BOUND_SUPPORT];
    }
    lay->slots[BOUND_COUNT1] = 0;
    lay->slots[BOUND_COUNT2] = 0;
    rs->rules_tail->next = r;
    rs->rules_tail = r;
    rs->rule_count++;
    narrow_bounds(rs, r->n_lhs, total);
}

/* ---- load_rules --------------------------------------------------------------------- */

static int32_t rule_limit(host_ds *ds, int32_t max_rules)
{
    if (max_rules >= 1) return max_rules;
    int64_t obs = 0;
    int32_t st = hs()->ds_info(ds, DS_INFO_OBS_COUNT, &obs);
    if (host_failed(st)) end_run_reporting(st);
    return obs > RULE_LIMIT_MAX ? RULE_LIMIT_MAX : (int32_t)obs;
}

int32_t load_rules(host_ds *rules_ds, int32_t max_rules, int32_t target_width, rule_set *rs)
{
    const host_services *svc = hs();
    int64_t var_count = 0;
    int32_t st = svc->ds_info(rules_ds, DS_INFO_VAR_COUNT, &var_count);
    if (host_failed(st)) end_run_reporting(st);
    int32_t limit = rule_limit(rules_ds, max_rules);
    if (limit == 0) return 0;

    rule_node *sentinel = new_rule_node(rs->arena, 0, 0);
    rs->rules = sentinel;
    rs->rules_tail = sentinel;

    rules_layout lay;
    __builtin_memset(&lay, 0, sizeof lay);
    if (recognize_rules(rules_ds, var_count, rs, &lay) != 0) return RULES_REJECTED;

    load_scratch s;
    bind_item_vars(rules_ds, &lay, rs, target_width, &s);
    st = svc->ds_vars_done(rules_ds);
    if (host_failed(st)) end_run_reporting(st);
    st = svc->ds_read_begin(rules_ds, 1);
    if (host_failed(st)) end_run_reporting(st);
    st = svc->rec_bind_done(lay.recset);
    if (host_failed(st)) end_run_reporting(st);

    ds_access blk;
    __builtin_memset(&blk, 0, sizeof blk);
    blk.ds = rules_ds;
    load_notes notes;
    __builtin_memset(&notes, 0, sizeof notes);
    match_across_types(rs, &s, target_width);
    int32_t obs = 0;
    for (;;) {
        st = ds_next(&blk);
        if (st != 0) break;
        obs++;
        int32_t gst = svc->rec_get(lay.recset, 0);
        if (host_failed(gst)) end_run_reporting(gst);
        int32_t n = settle_item_count(rs, &lay, obs, &notes);
        if (n < 0) continue;
        int32_t appended = collect_items(rs, &lay, &s, n, target_width, obs, &notes);
        add_rule(rs, &lay, &s, n, appended);
        if (rs->rule_count == limit) break;
    }
    if (st != 0 && !host_is_eod(st)) end_run_reporting(st);
    report_notes(&notes);
    report_duplicate_rule_ids(rs);

    svc->rec_free(lay.recset);
    svc->ds_read_end(rules_ds);
    svc->ds_close(rules_ds, 0);
    free_scratch(rs, &s);
    return 0;
}
