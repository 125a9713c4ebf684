/*
** The `zyn rules import` command: its options, the reading of the whole input in the
** form given or detected, and the one line it prints on success or failure.
*/
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "../cli/command_line.h"
#include "../session/session.h"
#include "../core/text.h"
#include "rules_dataset.h"
#include "source_text.h"

namespace zyn::rules_import {

namespace {

namespace fs = std::filesystem;

// Serves as the description of both the outer app and the import subcommand, so one edit changes
// both. Being a raw string, its line breaks and column alignment reach the user as typed.
const char *const k_description = R"(zyn rules import converts rules exported by another miner into a RULES data
set that CARTREC reads: layout 1 (RULEID LHS RHS COUNT CONF LIFT SUPPORT ITEM1..)
for association rules, layout 4 (RULEID NITEMS COUNT CONF SUPPORT LIFT ISET1..)
for sequence rules. RULEID numbers the rules from 1 in input order; CONF and
SUPPORT are in percent; COUNT is the source's count where it gives one (arules
count, SPMF #SUP), else missing; LIFT is missing where the source has none.
_LHAND and _RHAND hold each side as text ("a & b"; sequences "a, then b & c").

Forms (--from; detected from the file when not given):
  mlxtend           pandas to_csv of mlxtend association_rules (frozenset sides)
  arules            R arules write(rules, sep=","): "{a,b} => {c}", support, ...
  arules-sequences  R arulesSequences ruleInduction rules: "<{a},{b,c}> => <{d}>"
                    (items are split at every comma, with a warning naming each
                    line where a comma is followed by a blank, as in a name like
                    "Salt, Sea"; --items FILE, the item names one a line, splits
                    every list exactly into those names or refuses the line)
  spark             Spark associationRules written as JSON lines (a file, or the
                    folder of part-* files that .write.json makes)
  spmf              SPMF "1 2 ==> 3 #SUP: 5 #CONF: 0.8" (#SUP is a count: give
                    --transactions to have SUPPORT; @ITEM=id=name lines of the
                    file or of --items map ids to names)

The output (--out) is a data set name, NAME or LIB.NAME (LIB being WORK or a
library of --lib), or else a file path. It is replaced only when the whole input
converted; a line that cannot be read is an error naming file, line and field.
See docs/cartrec.md (man zyn-cartrec) for the layouts.)";

// Returns the part files ordered by path, each with its text, and throws instead of returning an
// empty list. import_rules relies on that when it takes sources[0] without a check.
std::vector<SourceFile> spark_parts(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // When the folder cannot be opened, the constructor sets ec and gives an empty range, so the
    // loop is skipped and the test after it reports the failure.
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        std::string n = e.path().filename().string();
        // rfind with position 0 is a prefix test: part-00000.json passes, while Spark's _SUCCESS
        // marker and .part-00000.json.crc do not.
        if (n.rfind("part-", 0) == 0 && e.is_regular_file(ec)) names.push_back(e.path().string());
    }
    if (ec) throw ImportError(folder, 0, "", "the folder cannot be read");
    if (names.empty()) throw ImportError(folder, 0, "", "expected part-* files of Spark's .write.json in this folder");
    // Directory iteration has no defined order. Sorting puts part-00000 before part-00001, which
    // keeps RULEID the same from run to run, since rules are numbered in the order of the parts.
    std::sort(names.begin(), names.end());
    std::vector<SourceFile> parts;
    for (const std::string &n : names) parts.push_back({n, read_source_file(n)});
    return parts;
}

/* Writing the rules over the file they are read from would lose it: the output is
   refused when it names the input (a path, or a folder library's member file). */
void check_output_is_not_input(const DatasetName &out, const std::string &input)
{
    std::vector<fs::path> targets;
    if (out.is_path) {
        targets.push_back(out.path);
    } else if (auto folder = library_folder(out.library)) {
        // The member's file may carry the name as typed or in lower case, so both are compared:
        // for Rules, Rules.csv and rules.csv.
        std::string lower = zyn::lower(out.member);
        targets.push_back(fs::path(*folder) / (out.member + ".csv"));
        targets.push_back(fs::path(*folder) / (lower + ".csv"));
    }
    // The error_code overload returns false instead of throwing when a target does not exist yet,
    // so a new output passes. An existing one is compared as a file, not as text, so another
    // spelling of the path or a link to the input is caught too.
    std::error_code ec;
    for (const fs::path &t : targets)
        if (fs::equivalent(t, input, ec))
            throw std::runtime_error("--out names the input file " + input + "; write the RULES data set elsewhere");
}

}  // namespace

// Decides between data set name and path by trying the name forms first; whatever fits neither
// becomes a path, so nothing is rejected here. The result depends on which libraries
// library_folder knows at the time of the call.
DatasetName output_name(const std::string &text)
{
    auto is_name = [](const std::string &s) {
        if (s.empty() || s.size() > 32) return false;
        // The cast matters because isalpha and isalnum are undefined for negative char values,
        // which bytes above 127 can be.
        if (!std::isalpha(static_cast<unsigned char>(s[0])) && s[0] != '_') return false;
        return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    };
    DatasetName n;
    size_t dot = text.find('.');
    // A bare word is a data set name even if a file of that name exists. To write a file called
    // rules, ./rules works: its library part is empty, fails is_name, and the text falls through
    // to the path case.
    if (dot == std::string::npos && is_name(text)) {
        n.member = text;
        return n;
    }
    if (dot != std::string::npos && text.find('.', dot + 1) == std::string::npos) {
        std::string lib = text.substr(0, dot), member = text.substr(dot + 1);
        // The library must exist for the dotted form to count as a name. So out.csv is a file path
        // unless a library called out is assigned, in which case it means member csv of that
        // library.
        if (is_name(lib) && is_name(member) && library_folder(lib)) {
            n.library = lib;
            n.member = member;
            return n;
        }
    }
    n.is_path = true;
    n.path = text;
    return n;
}

// Every check and the whole reading come before write_rules, so an error thrown on the way leaves
// an existing output as it was.
ImportResult import_rules(const ImportRequest &req)
{
    std::error_code ec;
    check_output_is_not_input(req.out, req.input);
    const bool folder = fs::is_directory(req.input, ec);
    std::vector<SourceFile> sources;
    if (folder)
        sources = spark_parts(req.input);
    else
        sources.push_back({req.input, read_source_file(req.input)});
    // A form given by the caller skips detection altogether. Otherwise the first source decides,
    // which for a folder is the first part file by name.
    Form form = req.form ? *req.form : detect_form(sources[0].text, sources[0].name);
    if (folder && form != Form::spark)
        throw ImportError(req.input, 0, "", "a folder is read only as Spark part files (--from spark)");
    if (req.transactions && form != Form::spmf)
        throw std::runtime_error("--transactions applies only to the spmf form");
    const bool arules = form == Form::arules || form == Form::arules_sequences;
    if (!req.item_names.empty() && form != Form::spmf && !arules)
        throw std::runtime_error(std::string("--items applies only to the spmf, arules and arules-sequences forms; ") +
                                 form_name(form) + " writes items that hold commas in quotes");
    // Declared outside the switch because read_arules receives a pointer into it, which must stay
    // valid during the call. It stays empty without --items, and the reader then gets null and
    // splits at every comma.
    std::optional<KnownItems> known;
    if (arules && !req.item_names.empty()) known = read_known_items(read_source_file(req.item_names), req.item_names);
    const SourceFile &src = sources[0];
    ImportedRules rules;
    // Only the Spark reader takes all sources. The others read just src, which loses nothing
    // because a folder with any other form was refused above.
    switch (form) {
    case Form::mlxtend: rules = read_mlxtend(src.text, src.name); break;
    case Form::arules: rules = read_arules(src.text, src.name, false, known ? &*known : nullptr); break;
    case Form::arules_sequences: rules = read_arules(src.text, src.name, true, known ? &*known : nullptr); break;
    case Form::spark: rules = read_spark(sources); break;
    case Form::spmf: {
        std::string names = req.item_names.empty() ? std::string() : read_source_file(req.item_names);
        rules = read_spmf(src.text, src.name, names, req.item_names, req.transactions);
        break;
    }
    }
    // Tested before writing, so an input without rules does not replace an existing data set with
    // an empty one.
    if (rules.rules.empty()) throw ImportError(req.input, 0, "", "there are no rules in it; nothing was written");
    ImportResult res = write_rules(rules, req.out, src.name);
    res.form = form;
    res.warnings = std::move(rules.warnings);
    return res;
}

int rules_command(int argc, char **argv)
{
    CLI::App app(k_description, "zyn rules");
    app.require_subcommand(1);
    CLI::App *imp = app.add_subcommand("import", "Convert rules exported by another miner into a RULES data set");
    imp->description(k_description);
    std::string from, out, input, items;
    double transactions = 0;
    std::vector<std::string> libs;
    imp->add_option("--from", from, "The export form: " + form_names() + " (default: detected)")->type_name("FORM");
    imp->add_option("--out", out, "The RULES data set to write: NAME, LIB.NAME or a path")->required()->type_name("DATASET");
    // A vector option in CLI11 takes all the values that follow it. Without
    // allow_extra_args(false), --lib A=/data rules.csv would swallow the input file as a second
    // library.
    imp->add_option("--lib", libs, "Assign library NAME to the folder PATH (repeatable)")
        ->type_name("NAME=PATH")
        ->allow_extra_args(false);
    imp->add_option("--items", items,
                    "spmf: a file of @ITEM=id=name lines mapping item ids to names; arules, arules-sequences: "
                    "a file of the item names, one a line, into which item lists are split exactly")
        ->type_name("FILE");
    CLI::Option *tx = imp->add_option("--transactions", transactions,
                                      "spmf: the number of transactions mined, so that SUPPORT = 100 * #SUP / N")
                          ->type_name("N")
                          ->check(CLI::Validator(
                              [](std::string &v) {
                                  char *end = nullptr;
                                  double n = std::strtod(v.c_str(), &end);
                                  // An empty string means the value is accepted. The end test
                                  // refuses trailing text such as 100x, and the range test refuses
                                  // 0, negative numbers, inf and nan, since comparisons with nan
                                  // are false.
                                  return !v.empty() && *end == '\0' && n > 0 && n < 1e300
                                             ? std::string()
                                             : "a number of transactions above 0 is needed, not '" + v + "'";
                              },
                              "N > 0"));
    imp->add_option("FILE", input, "The exported rules (for spark also the folder of part files)")->required();
    /* CLI11 would take an unknown word for a missing subcommand */
    if (argc >= 2 && argv[1][0] != '-' && std::string(argv[1]) != "import") {
        std::cerr << "zyn: rules: '" << argv[1] << "' is not a subcommand of zyn rules; its subcommand is import"
                  << " (see zyn rules import --help)\n";
        return k_usage_error;
    }
    if (std::optional<int> done = parse_command_line(app, argc, argv, "zyn: rules: ", "zyn rules import --help"))
        return *done;
    return run_in_session(libs, "zyn: rules import: ", nullptr, [&](Session &) {
        ImportRequest req;
        req.input = input;
        if (!from.empty()) {
            // An unknown name must stop here: an empty req.form tells import_rules to detect the
            // form, so a mistyped --from would otherwise be ignored silently.
            req.form = form_by_name(from);
            if (!req.form)
                throw std::runtime_error("--from " + from + " is not an export form; the forms are " + form_names());
        }
        req.out = output_name(out);
        req.item_names = items;
        // Set only when the option was given. The default 0 would otherwise count as a value, and
        // import_rules would refuse every form but spmf.
        if (tx->count() > 0) req.transactions = transactions;
        ImportResult res = import_rules(req);
        // Warnings go to stderr, keeping stdout for the result lines, and appear only once the
        // data set is written, because a failed import throws before this.
        for (const std::string &w : res.warnings) std::cerr << "zyn: rules import: WARNING: " << w << "\n";
        std::cout << "zyn: rules import: " << res.rules << " rules of " << input << " (" << form_name(res.form)
                  << ") written to " << res.display << " in RULES layout " << res.layout << " with "
                  << res.item_variables << (res.layout == 4 ? " ISET" : " ITEM") << " variables.\n";
        // Counts rules with several elements on the right, not several items: <{a}> => <{b},{c}>
        // counts, {a} => {b,c} does not.
        if (res.multi_element_right_sides > 0)
            std::cout << "zyn: rules import: " << res.multi_element_right_sides
                      << " rules have a right side of more than one itemset; CARTREC's NO_RHS takes only "
                         "the last itemset as the right side.\n";
        return 0;
    });
}

}  // namespace zyn::rules_import
