/*
** A thread's workspace over a loaded rule set and the scoring of one basket in it (see
** loaded_work.h). The workspace is carved from one block the host gives, in the sizes
** setup_scoring and the transaction reader would use; a basket is formed as the reader
** forms one from its observations (MAXSZ, MINSZ, dictionary lookup with NORM, a
** hierarchy parent refused, ancestors added) and handed to the set's scorer.
*/
#include "loaded_work.h"
#include "../rules/item_index.h"
#include "../rules/rule_node.h"
#include "../text/padded_text.h"

/* Carves consecutive pieces of a block; with no block it only measures. */
struct carver {
    uint8_t *base;
    int64_t used;
};

static void *carve(carver *c, int64_t n)
{
    if (n < 8) n = 8;
    n = (n + (LOADED_WORK_ALIGN - 1)) & ~(int64_t)(LOADED_WORK_ALIGN - 1);
    void *p = c->base != nullptr ? c->base + c->used : nullptr;
    c->used += n;
    return p;
}

/* Lays the workspace out (measuring only when c has no block); returns it. */
static loaded_work *lay_out(const loaded_set *set, carver *c)
{
    const rule_set *src = set->rs;
    const proc_options *opt = set->opt;
    int64_t entries = set->entry_capacity;
    int64_t items = (int64_t)src->dict->item_count + 1;
    int64_t itemsets = src->itemset_count;
    int64_t sorted = itemsets < FIND_SORT_CAPACITY ? itemsets : FIND_SORT_CAPACITY;
    int32_t cap = src->rule_count == 0 ? 0 : trie_stack_capacity(src);   /* no rules: no walk */
    int timed = opt->sequence_var != nullptr;

    loaded_work *w = (loaded_work *)carve(c, sizeof(loaded_work));
    uint8_t *marks = (uint8_t *)carve(c, items);
    const trie_node **node_stack = (const trie_node **)carve(c, (int64_t)cap * (int64_t)sizeof(trie_node *));
    uint8_t *slot_marks = (uint8_t *)carve(c, opt->fanout);
    uint32_t *item_slots = (uint32_t *)carve(c, entries * (int64_t)sizeof(uint32_t));
    int32_t *pos_stack = (int32_t *)carve(c, (int64_t)cap * (int64_t)sizeof(int32_t));
    itemset_node **matches = (itemset_node **)carve(c, itemsets * (int64_t)sizeof(itemset_node *));
    int32_t *slot_first = (int32_t *)carve(c, (int64_t)opt->fanout * (int64_t)sizeof(int32_t));
    int32_t *next_same = (int32_t *)carve(c, entries * (int64_t)sizeof(int32_t));
    match_code *codes = (match_code *)carve(c, sorted * (int64_t)sizeof(match_code));
    match_code *codes_merge = (match_code *)carve(c, sorted * (int64_t)sizeof(match_code));
    itemset_node **match_scratch = (itemset_node **)carve(c, sorted * (int64_t)sizeof(itemset_node *));
    /* The association index's matches by walk rank (setup_scoring's sizes). */
    int64_t keys = src->by_item != nullptr ? src->by_item->key_count : 0;
    int64_t rank_words = (keys + 63) / 64, rank_tops = (rank_words + 63) / 64;
    uint64_t *ranks = keys > 0 ? (uint64_t *)carve(c, rank_words * (int64_t)sizeof(uint64_t)) : nullptr;
    uint64_t *rank_top = keys > 0 ? (uint64_t *)carve(c, rank_tops * (int64_t)sizeof(uint64_t)) : nullptr;
    int32_t *key_numbers = keys > 0 ? (int32_t *)carve(c, keys * (int64_t)sizeof(int32_t)) : nullptr;
    double *last_start = nullptr, *last_end = nullptr, *time_scratch = nullptr;
    int32_t *distinct = nullptr, *seq_distinct = nullptr;
    occurrence *occurrences = nullptr;
    occurrence **heads = nullptr;
    if (src->format == FORMAT_SEQUENCE) {
        if (src->no_rhs) {
            last_start = (double *)carve(c, itemsets * (int64_t)sizeof(double));
            last_end = (double *)carve(c, itemsets * (int64_t)sizeof(double));
            time_scratch = (double *)carve(c, sorted * (int64_t)sizeof(double));
        }
        seq_distinct = (int32_t *)carve(c, entries * (int64_t)sizeof(int32_t));
        occurrences = (occurrence *)carve(c, entries * (int64_t)sizeof(occurrence));
        heads = (occurrence **)carve(c, items * (int64_t)sizeof(occurrence *));
    } else if (timed) {
        distinct = (int32_t *)carve(c, entries * (int64_t)sizeof(int32_t));
    }
    double *pending = (double *)carve(c, OUT_PENDING_ROWS * (int64_t)sizeof(double));
    uint8_t *held = (uint8_t *)carve(c, items);
    item_entry **basket_entries = (item_entry **)carve(c, entries * (int64_t)sizeof(item_entry *));
    int32_t *numbers = (int32_t *)carve(c, entries * (int64_t)sizeof(int32_t));
    double *times = timed ? (double *)carve(c, entries * (int64_t)sizeof(double)) : nullptr;
    double *last_time = timed && src->dict->levels != 0 ? (double *)carve(c, items * (int64_t)sizeof(double)) : nullptr;
    counted_text *key = (counted_text *)carve(c, LOADED_KEY_BYTES);
    const rank_work *ranking = set->rankings[RANK_BY_CONF];
    int32_t *place = nullptr, *order = nullptr;
    rank_candidate *candidates = nullptr;
    if (ranking != nullptr) {
        int64_t room = ranking->item_count > 0 ? ranking->item_count : 1;
        place = (int32_t *)carve(c, room * (int64_t)sizeof(int32_t));
        candidates = (rank_candidate *)carve(c, room * (int64_t)sizeof(rank_candidate));
        order = (int32_t *)carve(c, room * (int64_t)sizeof(int32_t));
    }
    if (c->base == nullptr) return nullptr;

    w->set = set;
    w->rs = *src;
    w->rs.pool = nullptr;            /* nothing is allocated while scoring */
    w->rs.item_marks = marks;
    w->rs.scoring = &w->work;
    w->rs.output = &w->row;
    w->rs.scorer = nullptr;
    w->rs.seq_ctx = src->format == FORMAT_SEQUENCE ? &w->seq : nullptr;

    score_work *s = &w->work;
    s->node_stack = node_stack;
    s->slot_marks = slot_marks;
    s->fanout_inverse = ~(uint64_t)0 / (uint64_t)opt->fanout + 1;
    s->item_slots = item_slots;
    s->pos_stack = pos_stack;
    s->matches = matches;
    s->item_marks = marks;
    s->rule_start = src->packed_rule_start;
    s->slot_first = slot_first;
    s->next_same = next_same;
    s->codes = codes;
    s->codes_merge = codes_merge;
    s->match_scratch = match_scratch;
    s->ranks.words = ranks;
    s->ranks.top = rank_top;
    s->key_numbers = key_numbers;
    if (keys > 0) {
        __builtin_memset(ranks, 0, (size_t)(rank_words * (int64_t)sizeof(uint64_t)));
        __builtin_memset(rank_top, 0, (size_t)(rank_tops * (int64_t)sizeof(uint64_t)));
    }
    s->last_start = last_start;
    s->last_end = last_end;
    s->time_scratch = time_scratch;
    s->distinct_items = distinct;
    if (src->format == FORMAT_SEQUENCE) {
        s->same = (double)opt->same;
        s->window = (double)opt->window;
        w->seq.item_marks = marks;
        w->seq.same = s->same;
        w->seq.window = s->window;
        w->seq.distinct_items = seq_distinct;
        w->seq.occurrences = occurrences;
        w->seq.occurrence_heads = heads;
    }

    w->row.pending = pending;
    w->row.missing = set->missing;
    w->row.ruleid_var = 0;
    w->held = held;
    w->entries = basket_entries;
    w->numbers = numbers;
    w->times = times;
    w->last_time = last_time;
    w->key = key;
    if (ranking != nullptr) {
        w->rank = *ranking;
        w->rank.count = 0;
        w->rank.place = place;            /* zero-filled by the host, as rank_write leaves it */
        w->rank.candidates = candidates;
        w->rank.order = order;
        w->rank.item_value = nullptr;     /* rows go to a sink: no TARGET value is made      */
    }
    w->rs.ranking = nullptr;              /* score_basket writes rule rows                  */
    return w;
}

int64_t loaded_work_bytes(const loaded_set *set)
{
    carver c = {nullptr, 0};
    lay_out(set, &c);
    return c.used;
}

loaded_work *loaded_work_init(const loaded_set *set, void *mem, int64_t bytes)
{
    if (mem == nullptr || ((uintptr_t)mem & (LOADED_WORK_ALIGN - 1)) != 0 || bytes < loaded_work_bytes(set))
        return nullptr;
    carver c = {(uint8_t *)mem, 0};
    return lay_out(set, &c);
}

/* A key looked up as dict_lookup does without insertion, on the set's index: NORM
   left-justifies and upcases it in place first. */
static item_entry *find_key(const loaded_set *set, counted_text *key)
{
    const item_dict *d = set->rs->dict;
    if (d->normalize != 0) {
        int32_t content = 0;
        justify_text(key->text, key->len, 'l', &content, nullptr);
        if (content > 0) set->upcase(key->text, content);
        key->len = (uint16_t)content;
    }
    return dict_find(d, key->text, key->len);
}

/* The entry of a transaction text as take_item finds it: trailing blanks cut; a number
   (a numeric TARGET) by its own text, then as formatted when some key begins with a
   blank. */
static item_entry *find_item(loaded_work *w, const char *text, int32_t len)
{
    const loaded_set *set = w->set;
    counted_text *key = w->key;
    if (len < 0) len = 0;
    if (len > LOADED_TEXT_MAX) len = LOADED_TEXT_MAX;   /* as TARGET is read, at most its width */
    __builtin_memcpy(key->text, text, (size_t)len);
    len = trimmed_length(key->text, len);
    key->len = (uint16_t)len;
    if (set->opt->target_var->type != VAR_NUMERIC) return find_key(set, key);
    int32_t lead = number_own_text(key);
    item_entry *e = find_key(set, key);
    if (e == nullptr && lead > 0 && set->rs->dict->blank_led_keys) {
        __builtin_memmove(key->text + lead, key->text, key->len);
        __builtin_memset(key->text, ' ', (size_t)lead);
        key->len = (uint16_t)len;
        e = find_key(set, key);
    }
    return e;
}

int32_t loaded_item_number(loaded_work *w, const char *text, int32_t len)
{
    item_entry *e = find_item(w, text, len);
    return e != nullptr ? e->item_no : -1;
}

/* Same bytes, same time: missing values compare equal too. */
static int same_time(double a, double b) { return __builtin_memcmp(&a, &b, sizeof a) == 0; }

/* add_ancestors with the workspace's marks instead of the entries' own. */
static int32_t add_held_ancestors(loaded_work *w, int32_t j)
{
    int64_t capacity = w->set->entry_capacity;
    item_entry **entries = w->entries;
    uint8_t *held = w->held;
    if (w->times == nullptr) {
        for (int32_t k = 0; k < j && j < capacity; k++) {
            item_entry *p = entries[k]->parent;
            if (p != nullptr && held[p->item_no] == 0) {
                held[p->item_no] = 1;
                entries[j++] = p;
            }
        }
        return j;
    }
    int32_t observed = j;
    for (int32_t k = 0; k < observed; k++) {
        double t = w->times[k];
        for (item_entry *p = entries[k]->parent; p != nullptr && j < capacity; p = p->parent) {
            if (held[p->item_no] != 0 && same_time(w->last_time[p->item_no], t)) break;
            held[p->item_no] = 1;
            w->last_time[p->item_no] = t;
            entries[j] = p;
            w->times[j] = t;
            j++;
        }
    }
    return j;
}

static void release_held(loaded_work *w, int32_t j)
{
    for (int32_t k = 0; k < j; k++) w->held[w->entries[k]->item_no] = 0;
}

/* Forms the basket of `in` in the workspace as the transaction reader forms one:
   LOADED_SCORED with w->numbers and w->basket_count set, or why not. */
static int32_t form_basket(loaded_work *w, const loaded_basket *in, int32_t *detail)
{
    const proc_options *opt = w->set->opt;
    int timed = w->times != nullptr;
    int32_t j = 0, too_large = 0;
    w->basket_count = 0;
    for (int32_t i = 0; i < in->count; i++) {
        if (i + 1 > opt->max_size) {
            too_large = 1;
            break;
        }
        item_entry *e = find_item(w, in->texts[i], in->lens[i]);
        if (e == nullptr) continue;
        if (e->role == ITEM_ROLE_PARENT) {
            release_held(w, j);
            if (detail != nullptr) *detail = i;
            return LOADED_PARENT_ITEM;
        }
        if (!timed) {
            if (w->held[e->item_no] != 0) continue;
            w->held[e->item_no] = 1;
        } else {
            w->times[j] = in->times != nullptr ? in->times[i] : 0.0;
        }
        w->entries[j++] = e;
    }
    if (too_large || in->count < opt->min_size) {
        release_held(w, j);
        return LOADED_DROPPED;
    }
    if (w->rs.dict->levels != 0) j = add_held_ancestors(w, j);
    for (int32_t k = 0; k < j; k++) w->numbers[k] = w->entries[k]->item_no;
    if (!timed) sort_ascending(w->numbers, j);
    release_held(w, j);
    w->basket_count = j;
    return LOADED_SCORED;
}

/* The basket formed in the workspace, through the set's scorer. */
static void score_formed(loaded_work *w)
{
    basket b = {};
    b.item_count = w->basket_count;
    b.id_values = nullptr;
    b.item_numbers = w->numbers;
    b.times = w->times;
    if (w->rs.format == FORMAT_SEQUENCE) score_sequence_basket(&w->rs, &b);
    else score_association_basket(&w->rs, &b);
}

int32_t loaded_score_basket(loaded_work *w, const loaded_basket *in, loaded_sink_fn sink, void *sink_arg,
                            int32_t *detail)
{
    int32_t rc = form_basket(w, in, detail);
    if (rc != LOADED_SCORED) return rc;
    w->rs.ranking = nullptr;
    w->row.sink = sink;
    w->row.sink_arg = sink_arg;
    w->row.pending_count = 0;
    if (w->rs.rule_count == 0) {
        if (w->rs.write_unmatched) sink(sink_arg, &w->row.missing, 1);
    } else {
        score_formed(w);
    }
    return LOADED_SCORED;
}

static_assert((int)LOADED_BY_CONF == (int)RANK_BY_CONF && (int)LOADED_BY_LIFT == (int)RANK_BY_LIFT &&
                  (int)LOADED_BY_SUPPORT == (int)RANK_BY_SUPPORT,
              "rank_basket's measures are BY='s");

int32_t loaded_rank_basket(loaded_work *w, const loaded_basket *in, int32_t by, int32_t top, loaded_rank_fn sink,
                           void *sink_arg, int32_t *detail)
{
    if (by < 0 || by >= RANK_MEASURES || w->set->rankings[by] == nullptr) return LOADED_NOT_RANKED;
    int32_t rc = form_basket(w, in, detail);
    if (rc != LOADED_SCORED || w->rs.rule_count == 0) return rc;
    /* The measure's order of the rules; the candidates stay the workspace's. */
    const rank_work *k = w->set->rankings[by];
    w->rank.by = by;
    w->rank.rule_values = k->rule_values;
    w->rank.offers = k->offers;
    w->rank.offer_start = k->offer_start;
    w->rank.top = top > 0 ? top : TOP_ALL;
    w->rank.sink = sink;
    w->rank.sink_arg = sink_arg;
    w->row.sink = nullptr;
    w->row.pending_count = 0;
    w->rs.ranking = &w->rank;
    score_formed(w);
    w->rs.ranking = nullptr;
    return LOADED_SCORED;
}

int32_t loaded_basket_items(const loaded_work *w, const int32_t **items)
{
    *items = w->numbers;
    return w->basket_count;
}
