/*
** Preparing a loaded rule set: the run sequence of proc_main up to the rule index, in a
** step the host opens for it, without OUT= and without reading DATA=. A refusal ends the
** run as in proc_main, with the same messages and end codes; success returns the set,
** whose records stay in the step's pools, which the host keeps. Under TOP= the set
** also holds the ranking of each measure. Also the table of the loaded set's entries.
*/
#include "loaded_main.h"
#include "proc_main.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../memory/work_arena.h"
#include "../syntax/statements.h"
#include "../hierarchy/hierarchy_input.h"
#include "../rules/rule_node.h"
#include "../rules/rule_index.h"
#include "../scoring/basket.h"
#include "../scoring/loaded_work.h"
#include "../scoring/rank.h"

static loaded_set *loaded_prepare()
{
    if (!host_is_usable()) return nullptr;
    const host_services *svc = hs();
    proc_options *opt;
    rule_set *rs;
    start_run(&opt, &rs);

    if (rs->rule_count == 0) {
        svc->log_msg(LOG_NOTE "No rules to score. Exiting.");
    } else {
        if (rs->format == FORMAT_SEQUENCE && opt->sequence_var == nullptr) {
            svc->log_msg(LOG_PLAIN "RULES data set contains sequence rules. SEQUENCE Statement expected.");
            end_run(END_DATA_MISFIT);
        }
        create_itemset_tables(opt, rs);
        build_rule_index(opt, rs);
    }
    /* Lookups from many threads read the index; it is built here, once. */
    if (rs->dict->hash == nullptr) dict_hash_build(rs->dict);

    loaded_set *set = (loaded_set *)RUN_ALLOC(rs->pool, sizeof(loaded_set), POOL_FLAGS_WORK_ZERO,
                                              "the loaded rule set");
    set->opt = opt;
    set->rs = rs;
    set->upcase = svc->text_upcase;
    set->missing = host_missing();
    set->entry_capacity = basket_entry_capacity(opt->max_size, rs->dict);
    int64_t items = (int64_t)rs->dict->item_count + 1;
    set->by_number = (item_entry **)RUN_ALLOC(rs->pool, items * (int64_t)sizeof(item_entry *), POOL_FLAGS_WORK_ZERO,
                                              "the loaded rule set");
    for (item_entry *e = dict_first(rs->dict->root); e != nullptr; e = dict_next(e)) set->by_number[e->item_no] = e;
    /* TOP=: a ranking by each measure, so that one set ranks by any. */
    if (opt->top != 0) {
        setup_ranking(opt, rs);
        for (int32_t by = 0; by < RANK_MEASURES; by++)
            set->rankings[by] = by == rs->rank_by ? rs->ranking : ranking_by(rs, by);
        rs->ranking = nullptr;
    }
    /* The run is not ended: its pools hold the set for the host. */
    install_run_end(nullptr);
    return set;
}

static void loaded_describe(const loaded_set *set, loaded_facts *out)
{
    const rule_set *rs = set->rs;
    out->format = rs->format;
    out->rule_count = rs->rule_count;
    out->item_count = rs->dict->item_count;
    out->timed = set->opt->sequence_var != nullptr;
    out->no_rhs = rs->no_rhs;
    out->write_unmatched = rs->write_unmatched;
    out->min_size = set->opt->min_size;
    out->max_size = set->opt->max_size;
}

static int32_t loaded_item_text(const loaded_set *set, int32_t item_no, const char **text)
{
    *text = nullptr;
    if (item_no < 0 || item_no >= set->rs->dict->item_count || set->by_number[item_no] == nullptr) return 0;
    *text = set->by_number[item_no]->text;
    return set->by_number[item_no]->len;
}

const loaded_entries k_loaded_entries = {
    sizeof(loaded_entries),
    LOADED_API_VERSION,
    loaded_prepare,
    loaded_describe,
    loaded_work_bytes,
    loaded_work_init,
    loaded_score_basket,
    loaded_item_number,
    loaded_basket_items,
    loaded_item_text,
    loaded_rank_basket,
};
