/*
** Hierarchy input: child-to-parent links read into the item dictionary, from the data
** sets of a HIERARCHY statement (one per level) or from one DIMENSION data set. There is
** no hierarchy structure of its own: every link is the `parent` of an item_entry, and
** every entry that is some child's parent gets the role ITEM_ROLE_PARENT.
*/
#ifndef ZYNCARTR_HIERARCHY_HIERARCHY_INPUT_H
#define ZYNCARTR_HIERARCHY_HIERARCHY_INPUT_H

#include "../run_records.h"

#define LINK_VARS 2              /* child and parent                                  */
#define LINK_VARS_WITH_LEVEL 3   /* child, parent and LEVEL=                          */
#define LINK_TEXT_SLACK 4        /* bytes beyond the text width in a value buffer      */
#define READ_MODE_SEQUENTIAL 1   /* ds_read_begin mode                                 */

/* Outcome of reading one source data set. */
enum link_result {
    LINKS_DONE = 0,          /* links read (a read error just ends the level)          */
    LINKS_NO_MEMORY = 1,     /* a value buffer could not be allocated                  */
    LINKS_HOST_FAILED = 2,   /* creating, binding or starting the record set failed    */
    LINKS_READ_FAILED = 3    /* an observation could not be read (already reported)    */
};

/* What reading one source data set found besides its links. */
struct link_counts {
    int32_t conflicts;       /* children whose parent was replaced by a different one  */
    int32_t blanks;          /* links with a blank child or parent, skipped            */
};

/* One source data set's links, whatever its origin. */
struct link_source {
    host_ds *ds;             /* the data set                                           */
    var_ref *child;          /* child variable, read as text of its text_width         */
    var_ref *parent;         /* parent variable, read as text of its text_width        */
    var_ref *level;          /* LEVEL= variable (read, without effect), or null        */
};

/* Reads every link of the source into the dictionary. On LINKS_HOST_FAILED *status
   holds the failing host status; a read error is reported here (LINKS_READ_FAILED). */
int32_t read_links(const link_source *src, item_dict *dict, host_pool *pool, int32_t *status,
                   link_counts *counts);
/* The warnings of one level: children given several parents, blank links skipped. */
void report_link_counts(const link_counts *counts, int32_t level_no);

/* Sets dict->ancestor_depth from the links read: the most entries the ancestors of one
   item can add to a basket (cycles included). 0, or END_NO_MEMORY. */
int32_t measure_ancestor_depth(item_dict *dict, host_pool *pool);

int32_t read_hierarchy(hier_list *list, item_dict *dict, host_pool *pool);
int32_t read_dimension(host_ds *ds, var_ref *child, var_ref *parent, var_ref *level,
                       item_dict *dict, host_pool *pool);

#endif
