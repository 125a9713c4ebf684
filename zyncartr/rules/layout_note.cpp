/*
** The note after a rejected RULES data set: for each of the four layouts, the
** variables it needs and the ones this data set lacks, so that a user sees in one run
** what to add or rename, and the command that converts other miners' rules.
*/
#include "rules_layout.h"
#include "rule_node.h"
#include "../host/host_binding.h"
#include "../text/padded_text.h"

/* A line being built; text past the room is dropped (the room fits every line). */
struct note_line {
    char text[256];
    int32_t len;
};

static void put(note_line *l, const char *s, int32_t n)
{
    if (n > (int32_t)sizeof l->text - l->len) n = (int32_t)sizeof l->text - l->len;
    __builtin_memcpy(l->text + l->len, s, (size_t)n);
    l->len += n;
}

static void put_name(note_line *l, const char *s, int32_t n)
{
    put(l, " ", 1);
    put(l, s, n);
}

static int has_var(host_ds *ds, const char *name, int32_t len)
{
    int32_t num = 0;
    return hs()->ds_find_var(ds, name, len, &num, 0) == 0;
}

static const var_name LAYOUT_TITLES[] = {VAR_NAME("1 (association rules)"), VAR_NAME("2 (itemsets)"),
                                         VAR_NAME("3 (rules split by an arrow item)"),
                                         VAR_NAME("4 (sequence rules)")};

void note_layout_needs(host_ds *ds, int64_t var_count)
{
    const host_services *svc = hs();
    svc->log_msg(LOG_NOTE "What each RULES layout needs, and what this data set lacks of it:");
    for (int32_t i = 0;; i++) {
        int16_t format = 0;
        var_name sig[LAYOUT_NEEDS_MAX];
        int32_t count = layout_needs(i, &format, sig, LAYOUT_NEEDS_MAX);
        if (count < 0) break;
        /* Two numbered item variables at least: ITEM for layouts 1 to 3, ISET for 4. */
        var_name prefix = format == FORMAT_SEQUENCE ? (var_name)VAR_NAME("ISET") : (var_name)VAR_NAME("ITEM");
        note_line need = {{0}, 0}, lack = {{0}, 0};
        for (int32_t k = 0; k < count; k++) {
            put_name(&need, sig[k].text, sig[k].len);
            if (!has_var(ds, sig[k].text, sig[k].len)) put_name(&lack, sig[k].text, sig[k].len);
        }
        char item[PROBE_NAME_WIDTH];
        for (int32_t k = 1; k <= 2; k++) {
            int32_t len = item_var_name(prefix, k, item);
            put_name(&need, item, len);
            if (k > var_count || !has_var(ds, item, len)) put_name(&lack, item, len);
        }
        put(&need, " ...", 4);
        svc->log_msg(LOG_NOTE_MORE "Layout %*s:%*s", (int)LAYOUT_TITLES[i].len, LAYOUT_TITLES[i].text, (int)need.len,
                     need.text);
        if (lack.len > 0) svc->log_msg(LOG_NOTE_MORE "    lacks:%*s", (int)lack.len, lack.text);
    }
    svc->log_msg(LOG_NOTE_MORE "Rules mined elsewhere convert with: zyn rules import --help");
}
