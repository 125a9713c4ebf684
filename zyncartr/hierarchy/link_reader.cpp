/*
** Reading one source of child-to-parent links: both the HIERARCHY levels and the
** DIMENSION data set come through here. Every child and parent text is looked up in
** the item dictionary with insertion, so the hierarchy's items get the lowest numbers.
*/
#include "hierarchy_input.h"
#include "../host/host_binding.h"
#include "../rules/item_dict.h"
#include "../text/padded_text.h"

/* A counted-text buffer with room for a value of the given text width. */
static int64_t link_buffer_bytes(int32_t width)
{
    return (int64_t)COUNTED_TEXT_HEAD + (width > 0 ? width : 0) + LINK_TEXT_SLACK;
}

/* Creates the record set, binds the variables and starts reading; 0 or the failing
   host status. */
static int32_t link_bind(const link_source *src, counted_text *child_buf, counted_text *parent_buf,
                         double *level_value, host_recset **out)
{
    const host_services *svc = hs();
    int32_t count = src->level != nullptr ? LINK_VARS_WITH_LEVEL : LINK_VARS;
    int32_t st = svc->rec_create(src->ds, count, out);
    if (host_failed(st)) return st;
    host_recset *rec = *out;
    st = svc->rec_bind_var(rec, src->child->var_num, 0, child_buf->text, src->child->text_width,
                           BIND_TEXT, 0, 0);
    if (host_failed(st)) return st;
    st = svc->rec_bind_var(rec, src->parent->var_num, 0, parent_buf->text,
                           src->parent->text_width, BIND_TEXT, 0, 0);
    if (host_failed(st)) return st;
    if (src->level != nullptr) {
        st = svc->rec_bind_var(rec, src->level->var_num, 0, level_value, sizeof(double),
                               BIND_INTERNAL, 0, 0);
        if (host_failed(st)) return st;
    }
    st = svc->rec_bind_done(rec);
    if (host_failed(st)) return st;
    st = svc->ds_read_begin(src->ds, READ_MODE_SEQUENTIAL);
    if (host_failed(st)) return st;
    return 0;
}

int32_t read_links(const link_source *src, item_dict *dict, host_pool *pool, int32_t *status,
                   link_counts *counts)
{
    const host_services *svc = hs();
    int32_t child_w = src->child->text_width, parent_w = src->parent->text_width;
    int64_t child_bytes = link_buffer_bytes(child_w), parent_bytes = link_buffer_bytes(parent_w);
    *status = 0;
    counts->conflicts = 0;
    counts->blanks = 0;

    counted_text *child_buf = (counted_text *)svc->pool_alloc(pool, child_bytes, POOL_FLAGS_WORK);
    if (child_buf == nullptr) return LINKS_NO_MEMORY;
    counted_text *parent_buf = (counted_text *)svc->pool_alloc(pool, parent_bytes, POOL_FLAGS_WORK);
    if (parent_buf == nullptr) {
        svc->pool_free(pool, child_buf, child_bytes, 0);
        return LINKS_NO_MEMORY;
    }

    double level_value = 0;
    host_recset *rec = nullptr;
    int32_t st = link_bind(src, child_buf, parent_buf, &level_value, &rec);
    if (st != 0) {
        *status = st;
        return LINKS_HOST_FAILED;
    }

    /* A read error is reported with the host's text (data set, line, column): the links
       after it would otherwise be lost without a word. */
    ds_access blk = {};
    blk.ds = src->ds;
    int32_t result = LINKS_DONE;
    for (;;) {
        st = ds_next(&blk);
        if (st == 0) st = svc->rec_get(rec, 0);
        if (st != 0) {
            if (!host_is_eod(st)) {
                host_report(st);
                result = LINKS_READ_FAILED;
            }
            break;
        }
        /* A blank value would link items through one blank item. */
        child_buf->len = (uint16_t)trimmed_length(child_buf->text, child_w);
        parent_buf->len = (uint16_t)trimmed_length(parent_buf->text, parent_w);
        if (src->child->type == VAR_NUMERIC) number_own_text(child_buf);
        if (src->parent->type == VAR_NUMERIC) number_own_text(parent_buf);
        if (child_buf->len == 0 || parent_buf->len == 0) {
            counts->blanks += 1;
            continue;
        }
        item_entry *child = dict_lookup(dict, child_buf, 1);
        item_entry *parent = dict_lookup(dict, parent_buf, 1);
        parent->role = ITEM_ROLE_PARENT;
        if (child->parent != nullptr && child->parent != parent) counts->conflicts += 1;
        child->parent = parent;
    }

    /* Nothing reads these data sets again: release the record set and end reading. */
    svc->rec_free(rec);
    svc->ds_read_end(src->ds);
    svc->pool_free(pool, parent_buf, parent_bytes, 0);
    svc->pool_free(pool, child_buf, child_bytes, 0);
    return result;
}

void report_link_counts(const link_counts *counts, int32_t level_no)
{
    if (counts->conflicts != 0) {
        hs()->log_msg(LOG_WARNING "Multiple parents were found for items at level %d.", level_no);
        hs()->log_msg(LOG_WARNING_MORE "Only the last specified value will be used.");
    }
    if (counts->blanks != 0)
        hs()->log_msg(LOG_WARNING "Links with a blank child or parent value were skipped at level %d: %d.", level_no,
                      (int)counts->blanks);
}
