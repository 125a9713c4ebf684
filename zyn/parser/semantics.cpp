/*
** The semantic actions of the statement grammar.
*/
#include "semantics.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "../core/host_core.h"
#include "../dataset/value_text.h"
#include "ds_options.h"
#include "../rules_import/rules_import.h"

namespace zyn::parser {

namespace {

constexpr int NAME_REQUEST = 1;          /* name_part_callback: split a name            */
constexpr int FLAG_COUNT = 64;           /* statement_record.flags holds 8 bytes        */

// call_module_guarded takes a function and one untyped pointer, so the callback and its three
// arguments travel in this struct. The item and the request are held by value, and the addresses
// passed on stay valid while the struct lives on the caller's stack.
struct CallbackCall {
    name_callback_fn fn;
    parse_context *pc;
    parse_item item;
    parse_request request;
};

void invoke_callback(void *arg)
{
    auto *c = static_cast<CallbackCall *>(arg);
    c->fn(c->pc, &c->item, &c->request);
}

/* A value of a statement as messages and traces show it: the shortest text that reads
   back as the value, whole numbers in plain digits. A value may be any double the lexer
   read (1e300 as well as 3), so nothing here converts it to an integer type. */
std::string number_text(double v)
{
    char buf[SHORTEST_NUMBER_MAX];
    return std::string(buf, number_to_chars(v, buf));
}

// The length is capped at NAME_PART_TEXT, so a part whose len is larger than that does not make
// the copy read past the text field.
std::string part_text(const name_part &p)
{
    size_t n = p.len < NAME_PART_TEXT ? p.len : NAME_PART_TEXT;
    return std::string(p.text, n);
}

}  // namespace

Semantics::Semantics(parse_context *pc, const GrammarView &g, const Vocabulary &v, Diagnostics &d, const Tracer &tr)
    : pc_(pc), g_(g), v_(v), c_(v.codes()), d_(d), tr_(tr)
{
    // The grammar is examined once, here, because ACT_STMT_START looks its answer up in
    // own_ds_statement_ while statements are being read.
    find_statements_with_data_sets();
}

/* Marks each statement-start action whose production can reach a data-set action
   through its nonterminals. */
void Semantics::find_statements_with_data_sets()
{
    int nn = g_.nonterminal_count();
    std::vector<bool> reaches(static_cast<size_t>(nn), false);
    // In a right-hand side a negative symbol is an action, numbered by its absolute value. A
    // nonterminal counts as far as reaches knows at this moment, so the answer can still turn from
    // false to true until the loop below has settled.
    auto production_reaches = [&](const Production &pr) {
        for (int16_t s : pr.rhs) {
            if (s < 0 && g_.action_kind(-s) == ACT_DS_SLOT) return true;
            if (g_.is_nonterminal(s) && reaches[static_cast<size_t>(g_.nt_index(s))]) return true;
        }
        return false;
    };
    // Passes repeat until one changes nothing, because a production may use a nonterminal that is
    // marked later in the same pass. With A -> B listed before B -> data-set action, pass one
    // marks B, pass two marks A and pass three ends the loop. Marks are not taken back, so it
    // terminates even on recursive rules.
    for (bool changed = true; changed;) {
        changed = false;
        for (int p = 0; p < g_.production_count(); ++p) {
            const Production &pr = g_.production(p);
            if (!reaches[static_cast<size_t>(pr.lhs)] && production_reaches(pr)) {
                reaches[static_cast<size_t>(pr.lhs)] = true;
                changed = true;
            }
        }
    }
    // Action numbers index this table directly and start at 1, hence the extra element; entry 0
    // stays unused.
    own_ds_statement_.assign(static_cast<size_t>(g_.action_count()) + 1, false);
    for (int p = 0; p < g_.production_count(); ++p) {
        const Production &pr = g_.production(p);
        // The whole production decides, not just the symbols after the statement start. The start
        // action therefore knows early that a data set may come, even when its clause stands last
        // in the statement.
        bool own = production_reaches(pr);
        for (int16_t s : pr.rhs)
            if (s < 0 && g_.action_kind(-s) == ACT_STMT_START) own_ds_statement_[static_cast<size_t>(-s)] = own;
    }
}

// Memory belongs to the step's pool and is not freed here. Callers rely on the zero fill: new
// records begin with null pointers and slots not given, and copied text gets its terminating zero
// from it. Failure is reported by an exception, so the result needs no null check.
void *Semantics::allocate(size_t bytes)
{
    host_pool *pool = step_pool();
    if (pool == nullptr) throw std::runtime_error("The statements can be parsed only while a step runs.");
    void *m = pool_alloc_bytes(pool, static_cast<int64_t>(bytes), POOL_ZERO_FILL);
    if (m == nullptr) throw std::bad_alloc();
    return m;
}

// Clears what belongs to one statement. The record, the node chain, proc_ds_ and the variable
// cache stay, because later statements add to the same record and look their variables up in the
// procedure's data set. The current pointer returns to the record in case reading stopped inside a
// hierarchy node.
void Semantics::begin_statement()
{
    value_ = PendingValue{};
    refs_.clear();
    expect_var_name_ = false;
    element_names_.clear();
    ds_ = DataSetClause{};
    own_ds_ = nullptr;
    names_own_ds_ = false;
    tainted_ = false;
    last_keyword_.clear();
    in_node_ = false;
    in_procedure_ = false;
    if (record_ != nullptr) pc_->current = record_;
}

// Variable lists still waiting for resolution are dropped here. Values, flags and data sets were
// stored as they were read, so those of the skipped statement remain in the record.
void Semantics::abandon_statement()
{
    if (!refs_.empty() && tr_.sem()) tr_.sem_line("the statement's variables are not resolved: the statement was not read to its end");
    begin_statement();
}

// The record and its slots are separate allocations, and both must exist before the parse context
// points at the record. The node chain and the procedure's data set start afresh with it.
void Semantics::start_record()
{
    record_ = static_cast<statement_record *>(allocate(sizeof(statement_record)));
    record_->slots = static_cast<option_slots *>(allocate(sizeof(option_slots)));
    last_node_ = nullptr;
    pc_->record = record_;
    pc_->current = record_;
    in_node_ = false;
    proc_ds_ = nullptr;
}

void Semantics::ensure_record()
{
    if (record_ == nullptr) start_record();
}

// The node is appended at the tail through last_node_, which keeps the chain in the order written.
// Until ACT_END clears in_node_, values and data sets go to the node's slots instead of the
// record's.
void Semantics::start_node()
{
    ensure_record();
    auto *node = static_cast<hierarchy_node *>(allocate(sizeof(hierarchy_node)));
    node->slots = static_cast<option_slots *>(allocate(sizeof(option_slots)));
    if (last_node_ != nullptr)
        last_node_->next = node;
    else
        record_->hierarchy = node;
    last_node_ = node;
    // A node keeps its slots where a statement record does, so the parse context can
    // point at either.
    pc_->current = reinterpret_cast<statement_record *>(node);
    in_node_ = true;
}

// Slots are indexed from 1 to SLOT_LAST without shifting, and a number outside that range is an
// error of the grammar, not of the user. The slot belongs to the record or to the hierarchy node,
// whichever the parse context points at.
option_slot &Semantics::slot_of_current(int slot)
{
    if (slot < 1 || slot > SLOT_LAST) throw std::runtime_error("The grammar names slot " + std::to_string(slot) + ", which does not exist.");
    if (pc_->current == nullptr) {
        ensure_record();
        pc_->current = record_;
    }
    return pc_->current->slots->slot[slot];
}

// Most actions store nothing themselves: they set up what shift must do with the tokens that
// follow, or finish what shift has gathered. Their order in a production therefore matters. The
// last token serves just to place messages.
void Semantics::action(int k, const Token *last)
{
    int kind = g_.action_kind(k);
    const std::vector<int> &args = g_.action_args(k);
    auto arg = [&](size_t i, int dflt) { return i < args.size() ? args[i] : dflt; };
    if (tr_.sem()) tr_.sem_line("action " + std::to_string(k) + ": " + describe_action(k));
    switch (kind) {
    case ACT_PROC_START:
        in_procedure_ = true;
        break;
    case ACT_STMT_START:
        ensure_record();
        pc_->current = record_;
        in_node_ = false;
        // Chosen from the grammar and not from what the user wrote: a statement that could name a
        // data set but does not is still not resolved against the procedure's data set.
        names_own_ds_ = own_ds_statement_[static_cast<size_t>(k)];
        break;
    case ACT_BEGIN_RECORD:
        // A step has one procedure statement. A second one can only be the error
        // repair's guess, and must not throw away what the step has said so far.
        if (arg(0, 0) == RECORD_NODE)
            start_node();
        else if (record_ == nullptr)
            start_record();
        else
            pc_->current = record_;
        break;
    case ACT_END:
        end();
        break;
    case ACT_SET_FLAG:
        set_flag(arg(0, -1));
        break;
    case ACT_VALUE_SLOT:
        // A new PendingValue also drops the bounds of the value before it, so ACT_INT_BOUNDS has
        // to run after this action and before the value is matched. The keyword is copied now for
        // use in a range message.
        value_ = PendingValue{};
        value_.active = true;
        value_.slot = arg(0, 0);
        value_.type = arg(1, VALUE_NUMBER);
        value_.option = last_keyword_;
        pc_->current_slot = static_cast<int16_t>(value_.slot);
        break;
    case ACT_INT_BOUNDS:
        value_.bounded = true;
        value_.lower = arg(0, 0);
        // With one argument the value has a lower bound alone, and upper stays empty.
        if (args.size() > 1) value_.upper = args[1];
        break;
    case ACT_VAR_SLOT: {
        VarRef r;
        r.slot = arg(0, 0);
        r.type = arg(1, 0);
        r.at = last != nullptr ? last->at : Position{};
        // The list stays open as the last entry of refs_; the elements closed after this are
        // attached to it until another ACT_VAR_SLOT opens the next one.
        refs_.push_back(r);
        pc_->current_slot = static_cast<int16_t>(r.slot);
        break;
    }
    case ACT_VAR_NAME:
        expect_var_name_ = true;
        break;
    case ACT_LIST_FORM:
        close_element(arg(0, FORM_NAME), last);
        break;
    case ACT_DS_NAME:
        ds_.active = true;
        ds_.expect_name = true;
        break;
    case ACT_DS_MARK:
        // Beginning a clause discards the name and options of an earlier one. The other marks
        // change no state here.
        if (arg(0, 0) == DS_MARK_BEGIN) {
            ds_ = DataSetClause{};
            ds_.active = true;
        }
        break;
    case ACT_DS_PAREN:
        // While this is set, shift gathers the tokens as data set options.
        ds_.collecting = arg(0, 0) == DS_PAREN_OPEN;
        break;
    case ACT_DS_SLOT:
        data_set_slot(arg(0, 0), arg(1, DS_INPUT));
        break;
    default:
        throw std::runtime_error("The grammar has an action of unknown kind " + std::to_string(kind) + ".");
    }
}

void Semantics::shift(const Token &t)
{
    // An assumed token makes what follows doubtful until the next real keyword. The test for that
    // keyword compares code and keyword, so a word that could be a keyword but was matched as
    // something else does not clear the doubt.
    if (t.placeholder())
        tainted_ = true;
    else if (t.keyword != 0 && t.code == t.keyword) {
        tainted_ = false;
        last_keyword_ = v_.keyword_word(t.code);
    }
    bool value_token = t.code == c_.integer || t.code == c_.number || t.code == c_.date || t.code == c_.time ||
                       t.code == c_.datetime || t.code == c_.qs;
    // The tests from here on run in a fixed order, and a token goes to the first that claims it.
    // Tokens that are not values, such as an equals sign, leave the request waiting. It is cleared
    // before storing, so one request takes one value even if that value is refused.
    if (value_.active && value_token) {
        value_.active = false;
        store_value(t);
        return;
    }
    if (expect_var_name_ && (t.code == c_.namex || t.code == c_.vliteral)) {
        expect_var_name_ = false;
        // Messages about an element of several names point at its first one.
        if (element_names_.empty()) element_at_ = t.at;
        element_names_.push_back(ListName{t.text, t.at});
        return;
    }
    // Whatever token comes next is taken as the name, including one assumed by the error repair;
    // data_set_slot sorts that case out.
    if (ds_.active && ds_.expect_name) {
        ds_.expect_name = false;
        ds_.has_name = true;
        ds_.name = t;
        return;
    }
    // Parentheses are left out, so it makes no difference whether the action that opens or closes
    // the options runs before or after the parenthesis is matched.
    if (ds_.active && ds_.collecting && t.code != c_.lparen && t.code != c_.rparen) ds_.options.push_back(t);
}

// Stores the token in the slot of the pending value. A guessed value or one out of range leaves
// the slot as it was, and given is not set.
void Semantics::store_value(const Token &t)
{
    if (t.placeholder() || tainted_) {
        if (tr_.sem()) tr_.sem_line("slot " + std::to_string(value_.slot) + " is not set: its value was assumed by the error repair");
        return;
    }
    if (value_.bounded) {
        // Both bounds are inclusive: with 1 and 10, the values 1 and 10 pass, while 0 and 11 are
        // reported as having to be between 1 and 10.
        bool low = t.number < value_.lower;
        bool high = value_.upper && t.number > *value_.upper;
        if (low || high) {
            std::string option = value_.option.empty() ? "the value" : value_.option + "=" + t.spelling;
            std::string range = value_.upper ? "between " + number_text(value_.lower) + " and " + number_text(*value_.upper)
                                             : "at least " + number_text(value_.lower);
            d_.error(t.at, option + " is out of range: it must be " + range + ".");
            return;
        }
    }
    option_slot &s = slot_of_current(value_.slot);
    pc_->current_slot = static_cast<int16_t>(value_.slot);
    // VALUE_TEXT takes the token's text whatever the token is, and VALUE_NUMBER takes its number.
    // Under another type the token decides: a quoted string is stored as text, the rest as a
    // number.
    if (value_.type == VALUE_TEXT || (value_.type != VALUE_NUMBER && t.code == c_.qs)) {
        // The extra byte is not written by the copy; the pool's zero fill makes it the terminator.
        // Text of three characters takes four bytes and is stored with a count of 3.
        char *copy = static_cast<char *>(allocate(t.text.size() + 1));
        std::memcpy(copy, t.text.data(), t.text.size());
        s.aux = copy;
        s.value.count = static_cast<int32_t>(t.text.size());
        s.given = 1;
        if (tr_.sem()) tr_.sem_line("slot " + std::to_string(value_.slot) + " = text '" + t.text + "'");
        return;
    }
    s.value.number = t.number;
    s.given = 1;
    if (tr_.sem()) tr_.sem_line("slot " + std::to_string(value_.slot) + " = " + number_text(t.number));
}

void Semantics::set_flag(int n)
{
    // Valid numbers run from 0 to 63. An action without its argument arrives as -1 and is refused
    // here too.
    if (n < 0 || n >= FLAG_COUNT) throw std::runtime_error("The grammar names flag " + std::to_string(n) + ", which does not exist.");
    ensure_record();
    // Flags go to the record even while a hierarchy node is being read.
    statement_set_flag(record_, n);
    if (tr_.sem()) tr_.sem_line("flag " + std::to_string(n) + " set");
}

// Packs the names gathered since the last element into one list element and attaches it to the
// open variable list. The names are cleared even when no list is open, so they cannot slip into
// the next element.
void Semantics::close_element(int form, const Token *last)
{
    ListElement e;
    e.form = form;
    e.names = std::move(element_names_);
    element_names_.clear();
    expect_var_name_ = false;
    e.at = !e.names.empty() ? element_at_ : (last != nullptr ? last->at : Position{});
    // A single name and a prefix need one name, the range forms two, and the other forms none. The
    // comparison relies on the range forms having consecutive codes from FORM_NUMBERED_RANGE to
    // FORM_CHARACTER_RANGE.
    size_t need = form == FORM_NAME || form == FORM_PREFIX ? 1 : (form >= FORM_NUMBERED_RANGE && form <= FORM_CHARACTER_RANGE ? 2 : 0);
    if (refs_.empty()) return;
    VarRef &r = refs_.back();
    // One doubtful element marks the whole list, and the list is then left unresolved: a partial
    // list would look like the user's choice.
    if (tainted_ || e.names.size() != need) r.tainted = true;
    if (tr_.sem()) {
        std::string names;
        for (const ListName &n : e.names) names += " " + n.text;
        if (tr_.sem()) tr_.sem_line("list element of form " + std::to_string(form) + ":" + names);
    }
    r.elements.push_back(std::move(e));
}

// A quoted name is taken as a file path and is not split. Other names are split into levels, by
// the module's callback if there is one. On false the user has already been given an error, and
// the caller adds none.
bool Semantics::data_set_name(int slot, DatasetName *out)
{
    const Token &n = ds_.name;
    std::string shown = n.code == c_.qs ? n.spelling : upper(n.text);
    if (n.code == c_.qs) {
        if (n.text.empty()) {
            d_.error(n.at, "a quoted data set name is a file path and cannot be empty.");
            return false;
        }
        out->is_path = true;
        out->path = n.text;
        return true;
    }
    std::string parts[NAME_LEVEL_PARTS];
    if (pc_->name_callback != nullptr) {
        option_slot &s = slot_of_current(slot);
        // The callback's result is read back from aux. Clearing it first keeps a pointer left by
        // an earlier use of the slot from passing for the parts of this name.
        s.aux = nullptr;
        CallbackCall call{pc_->name_callback, pc_, parse_item{}, parse_request{NAME_REQUEST, 0}};
        call.item.text = n.text.data();
        // The length field has 16 bits. A longer name is cut to 65535 characters, because a plain
        // conversion would turn 65536 into 0.
        call.item.len = static_cast<uint16_t>(n.text.size() < 0xFFFF ? n.text.size() : 0xFFFF);
        // The failure mark is set aside and cleared to tell a failure of this call from an earlier
        // one. Afterwards the two are combined: if the mark was set before and the call succeeds,
        // the name is used and the mark stays set.
        int16_t before = pc_->failed;
        pc_->failed = 0;
        call_module_guarded(invoke_callback, &call);
        bool failed = pc_->failed != 0;
        pc_->failed = static_cast<int16_t>(before != 0 || failed ? 1 : 0);
        if (failed) {
            d_.error(n.at, "the data set name " + shown + " cannot be used; the data set is not opened.");
            note_long_name_level(n.text);
            return false;
        }
        const auto *np = static_cast<const name_parts *>(s.aux);
        if (np == nullptr) {
            d_.error(n.at, "the data set name " + shown + " could not be split into library and member.");
            return false;
        }
        for (int i = 0; i < NAME_LEVEL_PARTS; ++i) parts[i] = part_text(np->part[i]);
    } else {
        // No callback: split at the periods here (a name without one is a member).
        std::vector<std::string> levels;
        size_t from = 0;
        for (size_t dot; (dot = n.text.find('.', from)) != std::string::npos; from = dot + 1)
            levels.push_back(n.text.substr(from, dot - from));
        levels.push_back(n.text.substr(from));
        // An empty level in front puts a lone name in the member's place: sales becomes an empty
        // library and the member sales.
        if (levels.size() == 1) levels.insert(levels.begin(), "");
        // Levels beyond the last part are appended to that part, so the parts array is not overrun
        // by a name with many periods.
        for (size_t i = 0; i < levels.size(); ++i)
            parts[i < NAME_LEVEL_PARTS - 1 ? i : NAME_LEVEL_PARTS - 1] += levels[i];
    }
    auto trim = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    // Trailing blanks go before the tests below, so a part made up of blanks counts as empty.
    for (std::string &p : parts) p = trim(p);
    if (!parts[NAME_PART_THIRD_LEVEL].empty() || !parts[NAME_PART_FOURTH_LEVEL].empty()) {
        d_.error(n.at, "the data set name " + shown + " has more than two levels; write member or library.member.");
        return false;
    }
    if (parts[NAME_PART_MEMBER].empty()) {
        d_.error(n.at, "the data set name " + shown + " has no member name.");
        return false;
    }
    out->library = parts[NAME_PART_LIBRARY];
    out->member = parts[NAME_PART_MEMBER];
    return true;
}

/* A level past the limit most often is a file's own name: the quoted path reads it. */
void Semantics::note_long_name_level(const std::string &name)
{
    // The callback may refuse a name for other reasons, so the levels are measured here and
    // nothing is added if all of them fit. The suggested file is built from the text after the
    // last period: for lib.Sales_History it is sales_history.csv.
    size_t from = 0;
    for (;;) {
        size_t dot = name.find('.', from);
        std::string level = name.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        if (level.size() > NAME_LEVEL_MAX) {
            std::string keyword = last_keyword_.empty() ? "data" : lower(last_keyword_);
            std::string file = lower(name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1)) + ".csv";
            d_.note("each level of a data set name has at most " + std::to_string(NAME_LEVEL_MAX) + " characters; " +
                    upper(level) + " has " + std::to_string(level.size()) +
                    ". Name a file of a longer name by its quoted path, as in " + keyword + "='" + file + "'.");
            return;
        }
        if (dot == std::string::npos) return;
        from = dot + 1;
    }
}

/* A file that another miner exported (mlxtend's to_csv has no name over its first
   column) is no data set; the note names the command that converts it. */
void Semantics::note_rules_export(const DatasetName &name)
{
    for (const DatasetFile &f : dataset_files(name)) {
        std::optional<rules_import::Form> form = rules_import::export_form_of_file(f.path);
        if (!form) continue;
        d_.note(f.display + " looks like rules exported in the " + rules_import::form_name(*form) +
                " form; convert them into a RULES data set first: zyn rules import --out imported '" + f.path +
                "', then read them with RULES DATA=imported.");
        return;
    }
}

void Semantics::data_set_slot(int slot, int mode)
{
    // Inside a hierarchy node a data set fills the node's slot but does not become the place where
    // the statement's variables are looked up.
    bool statement_level = !in_node_;
    bool usable = ds_.active && ds_.has_name && !ds_.name.placeholder() && !tainted_;
    if (!usable) {
        if (tr_.sem()) tr_.sem_line("slot " + std::to_string(slot) + " is not set: the data set was assumed by the error repair");
        ds_ = DataSetClause{};
        return;
    }
    // A data set written by the user is where the statement's variables are looked up,
    // even when it cannot be opened (then they are not looked up at all).
    if (statement_level && mode == DS_INPUT) {
        // Cleared before the attempt to open, so that every failure below leaves no data set
        // behind and the variable lists are skipped without further errors.
        own_ds_ = nullptr;
        if (in_procedure_) proc_ds_ = nullptr;
    }
    pc_->current_slot = static_cast<int16_t>(slot);
    DatasetName name;
    std::optional<DatasetOptions> options = DatasetOptions{};
    // Name and options are both read before either result is tested, so one pass reports the
    // errors of both.
    bool named = data_set_name(slot, &name);
    if (!ds_.options.empty()) options = read_dataset_options(ds_.options, c_, d_);
    Position at = ds_.name.at;
    ds_ = DataSetClause{};
    if (!named || !options) return;

    std::string error;
    host_ds *ds = mode == DS_OUTPUT ? open_output(name, *options, &error) : open_input(name, *options, &error);
    if (ds == nullptr) {
        // An empty error text together with an unreachable database means the user has been told
        // already; the parse is marked as failed without a second message.
        if (error.empty() && step_unreachable_databases() > 0) {
            d_.fail();   /* its database was found unreachable, and said so, before */
            return;
        }
        std::string shown = name.is_path ? "'" + name.path + "'" : upper((name.library.empty() ? "" : name.library + ".") + name.member);
        d_.error(at, error.empty() ? "data set " + shown + " cannot be opened." : error);
        if (mode == DS_INPUT) note_rules_export(name);
        return;
    }
    option_slot &s = slot_of_current(slot);
    s.value.ds = ds;
    s.given = 1;
    if (statement_level && mode == DS_INPUT) {
        own_ds_ = ds;
        if (in_procedure_) proc_ds_ = ds;
    }
    if (tr_.sem()) tr_.sem_line("slot " + std::to_string(slot) + " = data set " + dataset_display_name(ds) +
                 (mode == DS_OUTPUT ? " (output)" : " (input)"));
}

const std::vector<VariableInfo> &Semantics::variables_of(host_ds *ds)
{
    // Variables are read once per data set and kept across statements. Inserting into a std::map
    // does not move its entries, so the returned reference stays valid when other data sets are
    // added.
    auto it = var_cache_.find(ds);
    if (it == var_cache_.end()) it = var_cache_.emplace(ds, dataset_variables(ds)).first;
    return it->second;
}

// Turns the names of each list into variable numbers and stores them in the record's slots. A list
// is stored whole or not at all; after an error the remaining elements are still examined, so
// their errors appear in the same run.
void Semantics::resolve_statement_variables()
{
    for (const VarRef &r : refs_) {
        if (r.tainted) {
            if (tr_.sem()) tr_.sem_line("slot " + std::to_string(r.slot) + " is not set: its variables were assumed by the error repair");
            continue;
        }
        if (r.elements.empty()) continue;
        // A statement that can name its own data set looks its variables up there only;
        // the others in the procedure's DATA= data set.
        host_ds *ds = names_own_ds_ ? own_ds_ : proc_ds_;
        if (ds == nullptr) {
            if (tr_.sem()) tr_.sem_line("slot " + std::to_string(r.slot) + " is not set: there is no data set to find its variables in");
            continue;
        }
        const std::vector<VariableInfo> &vars = variables_of(ds);
        std::string ds_name = dataset_display_name(ds);
        std::vector<int32_t> numbers;
        bool ok = true;
        for (const ListElement &e : r.elements) {
            // Numbers from this position on come from the current element; the checks below cover
            // these and leave earlier elements alone.
            size_t before = numbers.size();
            if (!resolve_element(e, vars, ds_name, &numbers, d_)) {
                ok = false;
                note_statement_word(e, vars);
                continue;
            }
            // A variable named twice in one list means nothing the first naming does not.
            for (size_t i = before; i < numbers.size(); ++i) {
                // The search covers the numbers before position i, and reaching i means there is
                // no earlier equal. With 3 5 3, the last 3 is found at position 0 and reported.
                // The break limits this to one message per element.
                if (std::find(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(i), numbers[i]) ==
                    numbers.begin() + static_cast<std::ptrdiff_t>(i))
                    continue;
                d_.error(e.at, "variable " + upper(vars[static_cast<size_t>(numbers[i] - 1)].name) +
                                   " is named more than once in this list.");
                ok = false;
                break;
            }
            if (r.type != VARS_NUMERIC) continue;
            for (size_t i = before; i < numbers.size(); ++i) {
                // Variable numbers start at 1, while the vector starts at 0.
                const VariableInfo &v = vars[static_cast<size_t>(numbers[i] - 1)];
                if (v.type != VAR_NUMERIC) {
                    d_.error(e.at, "variable " + upper(v.name) + " of data set " + ds_name +
                                       " is character; a numeric variable is needed here.");
                    ok = false;
                }
            }
        }
        if (!ok || numbers.empty()) continue;
        auto *list = static_cast<int32_t *>(allocate(numbers.size() * sizeof(int32_t)));
        std::memcpy(list, numbers.data(), numbers.size() * sizeof(int32_t));
        if (r.slot < 1 || r.slot > SLOT_LAST) throw std::runtime_error("The grammar names a variable slot that does not exist.");
        option_slot &s = record_->slots->slot[r.slot];
        s.aux = list;
        s.value.count = static_cast<int32_t>(numbers.size());
        /* Counted, so that the procedure can tell a statement given twice. */
        if (s.given < 255) s.given++;
        if (tr_.sem()) {
            std::string shown;
            for (int32_t n : numbers) shown += " " + std::to_string(n);
            tr_.sem_line("slot " + std::to_string(r.slot) + " = " + std::to_string(numbers.size()) + " variable(s) of " +
                         ds_name + ":" + shown);
        }
    }
}

/* `id cust target item;`: TARGET was read as a variable because the ; that ends the
   ID statement is missing. */
void Semantics::note_statement_word(const ListElement &e, const std::vector<VariableInfo> &vars)
{
    for (const ListName &n : e.names) {
        std::string word = upper(n.text);
        // A word that names a real variable is passed over, since it cannot be what made the
        // element fail. Both sides of the search below are in upper case.
        bool is_variable = std::any_of(vars.begin(), vars.end(), [&](const VariableInfo &v) { return same_nocase(v.name, word); });
        if (is_variable || std::find(statement_words_.begin(), statement_words_.end(), word) == statement_words_.end())
            continue;
        d_.note(word + " begins a statement of this step; is the ; that ends the statement before it missing?");
        return;
    }
}

void Semantics::end()
{
    // The same action ends a node and a statement. The end of a node just returns to the record;
    // the variable lists and data set of the surrounding statement must survive until its own end.
    if (in_node_) {
        in_node_ = false;
        pc_->current = record_;
        return;
    }
    ensure_record();
    // Has to come before begin_statement, which clears the lists and the data set they are
    // resolved against.
    resolve_statement_variables();
    begin_statement();
}

// Gives the trace its wording and changes nothing. It is called before the action runs, so
// in_node_ still tells whether ACT_END closes a node or a statement. An unknown kind gets a
// description here, and action then throws.
std::string Semantics::describe_action(int k) const
{
    const std::vector<int> &a = g_.action_args(k);
    auto at = [&](size_t i) { return i < a.size() ? a[i] : 0; };
    switch (g_.action_kind(k)) {
    case ACT_PROC_START: return "start of the procedure statement";
    case ACT_STMT_START: return "start of a statement of the step";
    case ACT_BEGIN_RECORD: return at(0) == RECORD_NODE ? "begin a hierarchy node" : "begin the statement record";
    case ACT_END: return in_node_ ? "end of the hierarchy node" : "end of the statement";
    case ACT_SET_FLAG: return "set flag " + std::to_string(at(0));
    case ACT_VALUE_SLOT:
        return "the " + std::string(at(1) == VALUE_TEXT ? "text" : "number") + " that follows goes to slot " + std::to_string(at(0));
    case ACT_INT_BOUNDS:
        return "the integer that follows must be at least " + std::to_string(at(0)) +
               (a.size() > 1 ? " and at most " + std::to_string(at(1)) : "");
    case ACT_VAR_SLOT:
        return "the " + std::string(at(1) == VARS_NUMERIC ? "numeric " : "") + "variables that follow go to slot " + std::to_string(at(0));
    case ACT_VAR_NAME: return "a variable name follows";
    case ACT_LIST_FORM: return "the list element just read has form " + std::to_string(at(0));
    case ACT_DS_NAME: return "the data set name follows";
    case ACT_DS_MARK:
        switch (at(0)) {
        case DS_MARK_BEGIN: return "a data set begins";
        case DS_MARK_NAME: return "its name follows";
        case DS_MARK_OPTIONS: return "its options follow";
        case DS_MARK_OPTIONS_END: return "its options are done";
        default: return "data set mark " + std::to_string(at(0));
        }
    case ACT_DS_PAREN: return at(0) == DS_PAREN_OPEN ? "data set options open" : "data set options closed";
    case ACT_DS_SLOT:
        return "the data set just read goes to slot " + std::to_string(at(0)) + ", opened for " +
               (at(1) == DS_OUTPUT ? "output" : "input");
    default: return "kind " + std::to_string(g_.action_kind(k));
    }
}

}  // namespace zyn::parser
