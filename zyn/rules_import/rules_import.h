/*
** `zyn rules import`: converts rules exported by other miners into a RULES data set that
** CARTREC reads (layout 1 for association rules, layout 4 for sequence rules), written
** through the data set layer to a member of any library or to a path.
*/
#ifndef ZYN_RULES_IMPORT_RULES_IMPORT_H
#define ZYN_RULES_IMPORT_RULES_IMPORT_H

#include <optional>
#include <string>
#include <vector>

#include "../dataset/dataset.h"
#include "readers.h"

namespace zyn::rules_import {

struct ImportRequest {
    std::string input;                   /* a file, or a folder of Spark part files   */
    std::optional<Form> form;            /* nullopt: detected from the file           */
    DatasetName out;
    std::string item_names;              /* --items: SPMF @ITEM=id=name map file, or
                                            the arules forms' item names; or empty   */
    std::optional<double> transactions;  /* SPMF: number of transactions mined        */
};

struct ImportResult {
    Form form = Form::mlxtend;
    int64_t rules = 0;
    int layout = 1;
    int item_variables = 0;
    std::string display;                 /* the data set written, as messages name it */
    int64_t multi_element_right_sides = 0;
    std::vector<std::string> warnings;   /* located, one line each                    */
};

/* Reads the whole input, then writes the data set; the old data set is replaced only
   when every rule converted and the new one was written whole. Throws ImportError
   (located) or std::runtime_error (the output) with a message a user understands. */
ImportResult import_rules(const ImportRequest &request);

/* An output name as the command line takes it: NAME or LIB.NAME when LIB is WORK or an
   assigned library, else a file path. */
DatasetName output_name(const std::string &text);

/* The export form of a file that `zyn rules import` reads, judged by its first lines
   (the first EXPORT_HEAD_BYTES of a regular file), or nothing: for the note that tells
   a user who gave such a file as a data set to convert it first. */
inline constexpr size_t EXPORT_HEAD_BYTES = 65536;
std::optional<Form> export_form_of_file(const std::string &path);

/* The subcommand; argv[0] is "rules". Returns the exit status (0, or 2 with one line
   "zyn: ..." on standard error). */
int rules_command(int argc, char **argv);

}  // namespace zyn::rules_import

#endif
