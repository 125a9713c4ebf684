/*
** Duplicate rule identifiers: OUT= rows carry only the RULEID, so two rules sharing one
** are told apart by nobody downstream. After loading, the identifiers are sorted in a
** scratch array (unless they already rise) and every run of equal ones is counted; one warning names the first
** such value and says how many rules share an identifier with another.
*/
#include "rule_node.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"

/* Heap sort: no recursion and no extra memory, whatever the number of rules. */
static void sift_down(double *v, int64_t start, int64_t n)
{
    int64_t root = start;
    for (;;) {
        int64_t child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && v[child] < v[child + 1]) child++;
        if (!(v[root] < v[child])) return;
        double t = v[root];
        v[root] = v[child];
        v[child] = t;
        root = child;
    }
}

static void sort_doubles(double *v, int64_t n)
{
    for (int64_t i = n / 2 - 1; i >= 0; i--) sift_down(v, i, n);
    for (int64_t end = n - 1; end > 0; end--) {
        double t = v[0];
        v[0] = v[end];
        v[end] = t;
        sift_down(v, 0, end);
    }
}

static int fits_int(double v) { return v > -2147483648.0 && v < 2147483648.0 && v == (double)(int32_t)v; }

void report_duplicate_rule_ids(rule_set *rs)
{
    if (rs->rule_count < 2) return;
    const host_services *svc = hs();
    int64_t bytes = (int64_t)rs->rule_count * (int64_t)sizeof(double);
    double *ids = (double *)RUN_ALLOC(rs->pool, bytes, POOL_FLAGS_WORK, "the list of rule identifiers");
    int64_t n = 0;
    for (const rule_node *r = rs->rules->next; r != nullptr; r = r->next)
        if (r->rule_id == r->rule_id && r->rule_id != host_missing()) ids[n++] = r->rule_id;   /* missing ids are no duplicates */
    /* Rules numbered in rising order, as miners write them, hold no duplicate: the
       sort (a fifth of the set-up of 10^6 rules) is then not needed. */
    int64_t rising = 1;
    while (rising < n && ids[rising - 1] < ids[rising]) rising++;
    if (rising < n) sort_doubles(ids, n);

    int64_t sharing = 0;
    double first = 0;
    for (int64_t i = 0; i < n;) {
        int64_t j = i + 1;
        while (j < n && ids[j] == ids[i]) j++;
        if (j - i > 1) {
            if (sharing == 0) first = ids[i];
            sharing += j - i;
        }
        i = j;
    }
    svc->pool_free(rs->pool, ids, bytes, 0);
    if (sharing == 0) return;
    if (fits_int(first))
        svc->log_msg(LOG_WARNING "RULEID %d is used by more than one rule; OUT= rows cannot tell them apart.", (int)first);
    else
        svc->log_msg(LOG_WARNING "RULEID %f is used by more than one rule; OUT= rows cannot tell them apart.", first);
    svc->log_msg(LOG_WARNING_MORE "Rules that share their RULEID with another: %d.", (int)sharing);
}
