/*
** The export forms `zyn rules import` reads, one reader each, and the detection of a
** file's form from its first lines.
*/
#ifndef ZYN_RULES_IMPORT_READERS_H
#define ZYN_RULES_IMPORT_READERS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imported_rules.h"
#include "known_items.h"

namespace zyn::rules_import {

enum class Form { mlxtend, arules, arules_sequences, spark, spmf };

/* The form's name as --from takes it, and the reverse (nullopt: no such form). */
const char *form_name(Form f);
std::optional<Form> form_by_name(const std::string &name);
/* "mlxtend, arules, arules-sequences, spark, spmf" */
std::string form_names();

/* The form of a file from its text; throws ImportError when it is none of them. */
Form detect_form(const std::string &text, const std::string &file);

/* pandas/mlxtend association_rules(...).to_csv(): frozenset sides. */
ImportedRules read_mlxtend(const std::string &text, const std::string &file);
/* R arules write(rules, sep=...) and arulesSequences ruleInduction rules written the
   same way: "{a,b} => {c}" or "<{a},{b,c}> => <{d}>" with their measures. Item lists
   are split at every comma, with a warning for a list whose split is a guess (a comma
   followed by a blank); with `known` (may be null) into known item names exactly. */
ImportedRules read_arules(const std::string &text, const std::string &file, bool sequences,
                          const KnownItems *known);
/* Spark FPGrowth associationRules written as JSON lines; several part files are read
   in the order given and numbered on. */
struct SourceFile {
    std::string name;
    std::string text;
};
ImportedRules read_spark(const std::vector<SourceFile> &parts);
/* SPMF association rules "1 2 ==> 3 #SUP: 5 #CONF: 0.8". Item ids are replaced by names
   from @ITEM=id=name lines of the file and of `names` (a map file's text, may be empty).
   #SUP is a count of transactions; with `transactions` SUPPORT is figured from it. */
ImportedRules read_spmf(const std::string &text, const std::string &file, const std::string &names,
                        const std::string &names_file, std::optional<double> transactions);

}  // namespace zyn::rules_import

#endif
