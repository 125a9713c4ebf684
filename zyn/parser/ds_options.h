/*
** The data set options written in parentheses after a data set name, read for the
** data set layer: OBS=n, FIRSTOBS=n, KEEP=names, DROP=names. The grammar only collects
** the tokens between the parentheses; this is where they get their meaning.
*/
#ifndef ZYN_PARSER_DS_OPTIONS_H
#define ZYN_PARSER_DS_OPTIONS_H

#include <optional>
#include <vector>

#include "../dataset/dataset.h"
#include "lexer.h"

namespace zyn::parser {

/* Reads the tokens inside the parentheses; reports every problem and returns nothing
   when there was one. */
std::optional<DatasetOptions> read_dataset_options(const std::vector<Token> &tokens, const TokenCodes &codes,
                                                   Diagnostics &diag);

}  // namespace zyn::parser

#endif
