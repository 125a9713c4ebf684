/*
** RULES layout recognition. The rule-mining procedure has written its output in four
** layouts; which one a data set holds is read from its variable names: first the item
** variables (ITEM1, ITEM2, ... or ISET1, ISET2, ...), then the signature variables of
** each layout in the fixed order 1, 2, 3, 4. The layout's numeric variables are then
** bound to value slots, and a character variable among them rejects the data set.
*/
#include "rules_layout.h"
#include "rule_node.h"
#include "../host/run_end.h"
#include "../host/host_binding.h"
#include "../text/padded_text.h"

/* A numeric variable of a layout and the slot it is bound to. */
struct bound_var {
    // Exact spelling handed to ds_find_var, passed with its length.
    var_name name;
    // Index into rules_layout.slots. Each table names a slot at most once, so no two variables of
    // a layout write to the same double.
    layout_slot slot;
};

// Signature and bound list serve different steps: the signature decides whether the layout is
// chosen, the bound list says what is read once it is. Neither has to contain the other.
struct known_layout {
    int16_t format;
    const var_name *signature;
    int32_t signature_count;
    const bound_var *bound;     /* in binding order                                   */
    int32_t bound_count;
};

static const var_name SIG_COUNTED[] = {VAR_NAME("LHS"),  VAR_NAME("RULEID"), VAR_NAME("RHS"),
                                       VAR_NAME("COUNT"), VAR_NAME("CONF"),  VAR_NAME("LIFT"),
                                       VAR_NAME("SUPPORT")};
static const var_name SIG_ITEMSETS[] = {VAR_NAME("SETID"), VAR_NAME("COUNT"), VAR_NAME("SIZE"),
                                        VAR_NAME("SUPPORT")};
// EXP_CONF, _LHAND and _RHAND are only tested for here; BIND_ARROW gives them no slot.
static const var_name SIG_ARROW[] = {VAR_NAME("CONF"),   VAR_NAME("COUNT"),  VAR_NAME("EXP_CONF"),
                                     VAR_NAME("_LHAND"), VAR_NAME("_RHAND"), VAR_NAME("SET_SIZE")};
static const var_name SIG_SEQUENCE[] = {VAR_NAME("CONF"), VAR_NAME("COUNT"), VAR_NAME("SUPPORT"),
                                        VAR_NAME("NITEMS")};

static const bound_var BIND_COUNTED[] = {
    {VAR_NAME("RULEID"), BOUND_ID},   {VAR_NAME("LHS"), BOUND_COUNT1},  {VAR_NAME("RHS"), BOUND_COUNT2},
    {VAR_NAME("LIFT"), BOUND_LIFT},   {VAR_NAME("CONF"), BOUND_CONF},   {VAR_NAME("COUNT"), BOUND_COUNT},
    {VAR_NAME("SUPPORT"), BOUND_SUPPORT}};
// CONF is the one entry allowed to be absent: the signature does not ask for it, and
// bind_numeric_vars then fills its slot with a missing value.
static const bound_var BIND_ITEMSETS[] = {
    {VAR_NAME("SETID"), BOUND_ID}, {VAR_NAME("SIZE"), BOUND_COUNT1}, {VAR_NAME("CONF"), BOUND_CONF},
    {VAR_NAME("COUNT"), BOUND_COUNT}, {VAR_NAME("SUPPORT"), BOUND_SUPPORT}};
// RULEID and SUPPORT are bound although SIG_ARROW does not test them. A data set can therefore
// match this layout and still lack one, which shows up only in bind_numeric_vars.
static const bound_var BIND_ARROW[] = {
    {VAR_NAME("RULEID"), BOUND_ID}, {VAR_NAME("SET_SIZE"), BOUND_COUNT1}, {VAR_NAME("CONF"), BOUND_CONF},
    {VAR_NAME("COUNT"), BOUND_COUNT}, {VAR_NAME("SUPPORT"), BOUND_SUPPORT}};
// RULEID is outside SIG_SEQUENCE, so its absence is likewise noticed only when binding.
static const bound_var BIND_SEQUENCE[] = {
    {VAR_NAME("RULEID"), BOUND_ID}, {VAR_NAME("NITEMS"), BOUND_COUNT1}, {VAR_NAME("CONF"), BOUND_CONF},
    {VAR_NAME("COUNT"), BOUND_COUNT}, {VAR_NAME("SUPPORT"), BOUND_SUPPORT}};

#define COUNT_OF(a) ((int32_t)(sizeof(a) / sizeof((a)[0])))

/* ORDER: the tests are made in this order; the first complete signature wins. */
static const known_layout LAYOUTS[] = {
    {FORMAT_COUNTED, SIG_COUNTED, COUNT_OF(SIG_COUNTED), BIND_COUNTED, COUNT_OF(BIND_COUNTED)},
    {FORMAT_ITEMSETS, SIG_ITEMSETS, COUNT_OF(SIG_ITEMSETS), BIND_ITEMSETS, COUNT_OF(BIND_ITEMSETS)},
    {FORMAT_ARROW, SIG_ARROW, COUNT_OF(SIG_ARROW), BIND_ARROW, COUNT_OF(BIND_ARROW)},
    {FORMAT_SEQUENCE, SIG_SEQUENCE, COUNT_OF(SIG_SEQUENCE), BIND_SEQUENCE, COUNT_OF(BIND_SEQUENCE)},
};
// These checks tie the counts published in the header to the tables: adding or removing a bound
// variable without changing the constant stops the build.
static_assert(LAYOUT_BOUND_COUNTED == COUNT_OF(BIND_COUNTED), "layout 1 binds 7 variables");
static_assert(LAYOUT_BOUND_OTHER == COUNT_OF(BIND_ITEMSETS) && LAYOUT_BOUND_OTHER == COUNT_OF(BIND_ARROW) &&
                  LAYOUT_BOUND_OTHER == COUNT_OF(BIND_SEQUENCE),
              "layouts 2 to 4 bind 5 variables");

static const var_name PREFIX_ITEM = VAR_NAME("ITEM");
static const var_name PREFIX_ISET = VAR_NAME("ISET");

// Lengths are compared first, so memcmp stays within both names; the names are not treated as
// terminated strings. Case matters.
static int same_name(var_name a, var_name b)
{
    return a.len == b.len && __builtin_memcmp(a.text, b.text, (size_t)a.len) == 0;
}

// Merges signature and bound list without repeating a name. Layout 3 gives its 6 signature names
// plus RULEID and SUPPORT, 8 in all; layout 4 gives 4 plus RULEID, 5. The largest result, 8, fits
// in LAYOUT_NEEDS_MAX. With less room the list is cut off silently and the shortened count is
// returned.
int32_t layout_needs(int32_t index, int16_t *format, var_name *names, int32_t room)
{
    // The -1 lets a caller step through the layouts from 0 without knowing how many there are;
    // format and names are left untouched.
    if (index < 0 || index >= COUNT_OF(LAYOUTS)) return -1;
    const known_layout *l = &LAYOUTS[index];
    *format = l->format;
    int32_t n = 0;
    for (int32_t i = 0; i < l->signature_count && n < room; i++) names[n++] = l->signature[i];
    for (int32_t i = 0; i < l->bound_count && n < room; i++) {
        if (l->format == FORMAT_ITEMSETS && l->bound[i].slot == BOUND_CONF) continue;
        int named = 0;
        for (int32_t k = 0; k < l->signature_count; k++) named |= same_name(l->bound[i].name, l->signature[k]);
        if (!named) names[n++] = l->bound[i].name;
    }
    return n;
}

// The digits overwrite the blanks right after the prefix, so ITEM and 12 give ITEM12 with length
// 6. With a four-letter prefix and at most ten digits, the name stays well inside
// PROBE_NAME_WIDTH.
int32_t item_var_name(var_name prefix, int32_t k, char *buf)
{
    pad_copy(prefix.text, prefix.len, buf, PROBE_NAME_WIDTH);
    return prefix.len + int_to_text(k, buf + prefix.len);
}

// Every nonzero status counts as absent, so a lookup that fails for another reason also reads as a
// missing variable.
static int var_exists(host_ds *ds, var_name name)
{
    int32_t num = 0;
    return hs()->ds_find_var(ds, name.text, name.len, &num, 0) == 0;
}

/* Number of consecutively numbered variables prefix1, prefix2, ... (at most var_count). */
static int32_t count_item_vars(host_ds *ds, var_name prefix, int64_t var_count)
{
    char buf[PROBE_NAME_WIDTH];
    int32_t g = 0;
    // The first gap ends the count: with ITEM1, ITEM2 and ITEM4 the result is 2 and ITEM4 is
    // ignored. The bound var_count suffices because a data set cannot hold more numbered variables
    // than it has variables.
    for (int64_t k = 1; k <= var_count; k++) {
        int32_t len = item_var_name(prefix, (int32_t)k, buf);
        int32_t num = 0;
        if (hs()->ds_find_var(ds, buf, len, &num, 0) != 0) break;
        g++;
    }
    return g;
}

static int signature_present(host_ds *ds, const known_layout *known)
{
    for (int32_t i = 0; i < known->signature_count; i++)
        if (!var_exists(ds, known->signature[i])) return 0;
    return 1;
}

/* Binds the layout's numeric variables; the first character one rejects the data set. */
static int32_t bind_numeric_vars(host_ds *ds, const known_layout *known, rules_layout *out)
{
    const host_services *svc = hs();
    for (int32_t i = 0; i < known->bound_count; i++) {
        const bound_var *b = &known->bound[i];
        /* Itemsets have no confidence: their CONF is read when there is one. */
        if (known->format == FORMAT_ITEMSETS && b->slot == BOUND_CONF && !var_exists(ds, b->name)) {
            out->slots[b->slot] = host_missing();
            continue;
        }
        int32_t num = 0;
        int32_t st = svc->ds_find_var(ds, b->name.text, b->name.len, &num, 0);
        if (st != 0) end_run_reporting(st);
        attr_rec attr;
        st = svc->var_info(ds, num, &attr);
        if (host_failed(st)) end_run_reporting(st);
        if (attr.type != VAR_NUMERIC) {
            svc->log_msg(LOG_ERROR "%*s variable in the rule data set must be numeric.", (int)attr.name_len,
                         attr.name);
            /* Where types are inferred, numbers written as 007 or +5 keep their text (so
               codes survive), and a column of them reads as character; a database column
               declared TEXT (sqlite3's .import makes every column TEXT) is character. */
            svc->log_msg(LOG_NOTE "Values written as 007 or +5 are read as text where the data set does not "
                                  "declare its types, and a database column declared TEXT holds text;");
            svc->log_msg(LOG_NOTE_MORE "declaring %*s a number reads it as one: for a CSV file in its schema, for a "
                                       "database table through a view that selects CAST(%*s AS REAL).",
                         (int)attr.name_len, attr.name, (int)attr.name_len, attr.name);
            return RULES_REJECTED;
        }
        st = svc->rec_bind_var(out->recset, num, 0, &out->slots[b->slot], (int32_t)sizeof(double),
                               BIND_INTERNAL, 0, 0);
        if (host_failed(st)) end_run_reporting(st);
    }
    return 0;
}

/* LIFT where the layout does not require it: read when the data set has it, else
   missing in every rule. */
static int32_t bind_optional_lift(host_ds *ds, rules_layout *out)
{
    static const bound_var lift = {VAR_NAME("LIFT"), BOUND_LIFT};
    static const known_layout only_lift = {0, nullptr, 0, &lift, 1};
    out->slots[BOUND_LIFT] = host_missing();
    if (!var_exists(ds, lift.name)) return 0;
    return bind_numeric_vars(ds, &only_lift, out);
}

static void name_counts(int16_t format, rules_layout *out)
{
    static const var_name none = {"", 0};
    // Cleared first because only layout 1 sets a second name; length 0 is how message code sees
    // that there is none.
    out->count2_name = none;
    switch (format) {
    case FORMAT_COUNTED:
        out->count1_name = VAR_NAME("LHS");
        out->count2_name = VAR_NAME("RHS");
        break;
    case FORMAT_ITEMSETS: out->count1_name = VAR_NAME("SIZE"); break;
    case FORMAT_ARROW: out->count1_name = VAR_NAME("SET_SIZE"); break;
    default: out->count1_name = VAR_NAME("NITEMS"); break;
    }
}

int32_t recognize_rules(host_ds *ds, int64_t var_count, rule_set *rs, rules_layout *out)
{
    const host_services *svc = hs();
    int sequence_allowed = 0;
    out->prefix = PREFIX_ITEM;
    int32_t g = count_item_vars(ds, PREFIX_ITEM, var_count);
    if (g < MIN_ITEM_VARS) {
        g = count_item_vars(ds, PREFIX_ISET, var_count);
        if (g < MIN_ITEM_VARS) {
            svc->log_msg(LOG_PLAIN "RULES data set format is not recognized.%n");
            svc->log_msg(LOG_WARNING "RULES data set generated by PROC ASSOCGEN only is");
            svc->log_msg(LOG_WARNING_MORE "supported in this version.");
            note_layout_needs(ds, var_count);
            return RULES_REJECTED;
        }
        out->prefix = PREFIX_ISET;
        sequence_allowed = 1;
    }
    if (g > RULE_ITEMS_MAX) {
        /* The item counts of a rule are 16-bit. */
        svc->log_msg(LOG_ERROR "RULES data set has %d item variables %*s1, %*s2, ...; at most %d are supported.",
                     (int)g, (int)out->prefix.len, out->prefix.text, (int)out->prefix.len, out->prefix.text,
                     (int)RULE_ITEMS_MAX);
        return RULES_REJECTED;
    }
    out->item_vars = g;
    rs->min_items = rs->min_lhs = (uint16_t)g;
    rs->max_items = rs->max_lhs = 0;

    const known_layout *known = nullptr;
    for (const known_layout &l : LAYOUTS) {
        if (l.format == FORMAT_SEQUENCE && !sequence_allowed) continue;
        if (signature_present(ds, &l)) {
            known = &l;
            break;
        }
    }
    if (known == nullptr) {
        svc->log_msg(LOG_WARNING "Only data sets generated by PROC ASSOCGEN are");
        svc->log_msg(LOG_WARNING_MORE "supported in this version.");
        note_layout_needs(ds, var_count);
        return RULES_REJECTED;
    }
    rs->format = known->format;
    if (known->format == FORMAT_ITEMSETS) {
        svc->log_msg(LOG_PLAIN "RULES= data set contains ITEMS only.");
        if (rs->top != 0) {
            svc->log_msg(LOG_ERROR "TOP= recommends the right sides of rules; itemsets have none.");
            return RULES_REJECTED;
        }
        if (rs->no_rhs != 0) svc->log_msg(LOG_PLAIN_MORE "NO_RHS option will be ignored.");
    }
    if (known->format == FORMAT_SEQUENCE) out->prefix = PREFIX_ISET;
    else out->prefix = PREFIX_ITEM;   /* an ISET data set read as rules needs ITEM variables */
    name_counts(known->format, out);

    /* Under TOP= the rows carry LIFT, which only layout 1 requires: the other layouts
       give it when they have it. */
    int optional_lift = rs->top != 0 && known->format != FORMAT_COUNTED;
    int32_t st = svc->rec_create(ds, g + known->bound_count + optional_lift, &out->recset);
    if (host_failed(st)) end_run_reporting(st);
    int32_t rc = bind_numeric_vars(ds, known, out);
    if (rc == 0 && optional_lift) rc = bind_optional_lift(ds, out);
    return rc;
}
