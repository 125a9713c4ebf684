/*
** build_grammar: hands the statement grammar to the host's parser. The descriptor is
** made once per invocation in the host context's pool from a constant template; its
** counts and table pointers come from the generated tables (grammar_tables.cpp, written
** by tools/grammar_gen from statements.grammar), so nothing here repeats a table value.
*/
#include "../run_records.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "statements.h"

namespace {

/* The fixed part of every descriptor; the rest is filled from statement_grammar. */
const grammar_descriptor k_descriptor_template = {
    GD_FORMAT,      /* format          */
    0,              /* first_nonterm   */
    0,              /* terminal_count  */
    0,              /* predict_count   */
    {},             /* table           */
    GD_NEVER_COST,  /* never_cost      */
    0,              /* extra_count     */
    0,              /* insert_count    */
    {},             /* pad_134         */
    nullptr,        /* service_a       */
    nullptr,        /* service_b       */
    {},             /* pad_152         */
    GD_TOKEN_CLASSES,
    {},             /* pad_196         */
    nullptr,        /* work_handle     */
    {},             /* pad_256         */
};

}  // namespace

grammar_descriptor *build_grammar()
{
    grammar_descriptor *gd = static_cast<grammar_descriptor *>(
        RUN_ALLOC(g_host->pool, sizeof(grammar_descriptor), POOL_FLAGS_TASK, "the grammar descriptor"));
    __builtin_memcpy(gd, &k_descriptor_template, sizeof(grammar_descriptor));
    const grammar_tables &t = statement_grammar;
    gd->first_nonterm = t.first_nonterm;
    gd->terminal_count = t.terminal_count;
    gd->predict_count = t.predict_count;
    gd->extra_count = t.extra_count;
    gd->insert_count = t.insert_count;
    for (int i = 0; i < GD_TABLE_COUNT; ++i) gd->table[i] = t.table[i];
    return gd;
}
