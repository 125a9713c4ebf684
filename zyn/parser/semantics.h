/*
** The semantic actions: they run when the driver pops them and build the parse result
** of the step (statement_record, option_slots, flags, hierarchy_node chain) in the
** step's pool. Data sets are opened through the data set layer as soon as their
** clause is read; variables are resolved at the end of their statement: in a statement
** that can name a data set of its own (RULES, DIMENSION: the grammar lets it reach a
** data-set action) against that data set, wherever it stands in the statement, and in
** the others against the procedure statement's DATA= data set.
**
** Values of tokens assumed by the error repair, and of clauses that contain one, are
** not used: the error has been reported, and a guess must not cause a second one.
*/
#ifndef ZYN_PARSER_SEMANTICS_H
#define ZYN_PARSER_SEMANTICS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "grammar_view.h"
#include "lexer.h"
#include "trace.h"
#include "var_lists.h"

namespace zyn::parser {

/* The semantic actions; their kinds and arguments are the grammar's codes (grammar_codes.h). */
class Semantics {
public:
    Semantics(parse_context *pc, const GrammarView &g, const Vocabulary &v, Diagnostics &d, const Tracer &tr);

    /* Runs action k. last: the token matched most recently, or null. */
    void action(int k, const Token *last);
    /* A terminal was matched. */
    void shift(const Token &t);
    /* Before each statement, and when the rest of a statement is skipped. */
    void begin_statement();
    void abandon_statement();
    /* The keywords that begin a statement of the step (upper case), so that a variable
       of that name that is not found can point at a missing ; before it. */
    void set_statement_words(std::vector<std::string> words) { statement_words_ = std::move(words); }
    bool knows_statement_words() const { return !statement_words_.empty(); }

private:
    struct PendingValue {
        bool active = false;
        int slot = 0;
        int type = 0;
        bool bounded = false;
        double lower = 0;
        std::optional<double> upper;
        std::string option;
    };
    struct VarRef {
        int slot = 0;
        int type = 0;
        Position at;
        bool tainted = false;
        std::vector<ListElement> elements;
    };
    struct DataSetClause {
        bool active = false;
        bool expect_name = false;
        bool collecting = false;
        bool has_name = false;
        Token name;
        std::vector<Token> options;
    };

    void start_record();
    void start_node();
    void end();
    void set_flag(int n);
    void store_value(const Token &t);
    void close_element(int form, const Token *last);
    void data_set_slot(int slot, int mode);
    bool data_set_name(int slot, DatasetName *out);
    void note_long_name_level(const std::string &name);
    void note_rules_export(const DatasetName &name);
    void resolve_statement_variables();
    void note_statement_word(const ListElement &e, const std::vector<VariableInfo> &vars);
    void ensure_record();
    option_slot &slot_of_current(int slot);
    void *allocate(size_t bytes);
    const std::vector<VariableInfo> &variables_of(host_ds *ds);
    std::string describe_action(int k) const;
    void find_statements_with_data_sets();

    parse_context *pc_;
    const GrammarView &g_;
    const Vocabulary &v_;
    const TokenCodes &c_;
    Diagnostics &d_;
    const Tracer &tr_;

    statement_record *record_ = nullptr;
    hierarchy_node *last_node_ = nullptr;
    bool in_node_ = false;
    bool in_procedure_ = false;     /* inside the procedure statement                  */
    host_ds *proc_ds_ = nullptr;    /* the procedure statement's input data set        */

    /* The statement being read. */
    PendingValue value_;
    std::vector<VarRef> refs_;
    bool expect_var_name_ = false;
    std::vector<ListName> element_names_;
    std::vector<std::string> statement_words_;
    Position element_at_;
    DataSetClause ds_;
    host_ds *own_ds_ = nullptr;
    bool names_own_ds_ = false;     /* the statement can name a data set of its own    */
    std::vector<bool> own_ds_statement_;   /* per action: a statement start whose
                                              statement can name its own data set   */
    bool tainted_ = false;          /* an assumed token since the last keyword written */
    std::string last_keyword_;

    std::map<host_ds *, std::vector<VariableInfo>> var_cache_;
};

}  // namespace zyn::parser

#endif
