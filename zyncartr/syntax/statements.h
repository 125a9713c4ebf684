/*
** The procedure's side of statement parsing: the grammar descriptor handed to the
** host's parser, the parse context with its trace switches, the name callback, and the
** option checker that turns the parse result into proc_options.
*/
#ifndef ZYNCARTR_SYNTAX_STATEMENTS_H
#define ZYNCARTR_SYNTAX_STATEMENTS_H

#include "../run_records.h"
#include "../../abi/grammar_descriptor.h"
#include "../../abi/parse_result.h"

#define DEBUG_SETTING "DEBUG"
#define DEBUG_LOCAL_BUFFER 200

grammar_descriptor *build_grammar();
void open_parse_context();
void run_parser(grammar_descriptor *gd);
void name_part_callback(void *first, const parse_item *item, const parse_request *req);
int32_t check_options(grammar_descriptor *gd, proc_options *opt);
int32_t describe_variables(proc_options *opt);

#endif
