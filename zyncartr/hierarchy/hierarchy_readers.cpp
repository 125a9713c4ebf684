/*
** The two hierarchy readers of the run sequence: read_hierarchy takes the data sets of
** a HIERARCHY statement, one level each, in statement order; read_dimension takes the
** single DIMENSION data set as one level. Both read a level through read_level and
** differ only in how they report failures.
*/
#include "hierarchy_input.h"
#include "../host/host_binding.h"

/* Reads the links of one level into the dictionary and reports their counts; 0, or the
   end code. A host failure is reported by the host's text for its status, and for a
   HIERARCHY level (`with_end_text`) by the text of END_HOST_FAILED after it. */
static int32_t read_level(link_source *src, item_dict *dict, host_pool *pool, int32_t level, int32_t with_end_text)
{
    int32_t st = 0;
    link_counts counts;
    int32_t r = read_links(src, dict, pool, &st, &counts);
    if (r == LINKS_NO_MEMORY) return END_NO_MEMORY;
    if (r == LINKS_READ_FAILED) return END_HOST_FAILED;
    if (r == LINKS_HOST_FAILED) {
        host_report(st);
        if (with_end_text) host_report(END_HOST_FAILED);
        return END_HOST_FAILED;
    }
    dict->levels = (uint32_t)level;
    report_link_counts(&counts, level);
    return 0;
}

int32_t read_hierarchy(hier_list *list, item_dict *dict, host_pool *pool)
{
    if (list == nullptr) return 0;
    for (int32_t l = 1; l <= list->level_count; l++) {
        hier_level *lv = &list->level_table[l - 1];
        /* A data set that could not be opened was reported when the statements were
           checked; there is nothing to read for its level. */
        if (lv->level_ds == nullptr || lv->level_child == nullptr || lv->level_parent == nullptr)
            continue;
        link_source src = {lv->level_ds, lv->level_child, lv->level_parent, nullptr};
        int32_t rc = read_level(&src, dict, pool, l, 1);
        if (rc != 0) return rc;
        int32_t st = hs()->ds_close(lv->level_ds, 0);
        if (host_failed(st)) {
            host_report(st);
            return END_HOST_FAILED;
        }
    }
    return measure_ancestor_depth(dict, pool);
}

int32_t read_dimension(host_ds *ds, var_ref *child, var_ref *parent, var_ref *level,
                       item_dict *dict, host_pool *pool)
{
    link_source src = {ds, child, parent, level};
    int32_t rc = read_level(&src, dict, pool, 1, 0);
    if (rc != 0) return rc;
    return measure_ancestor_depth(dict, pool);
}
