/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "statements.h"

void open_parse_context() {}
void run_parser(grammar_descriptor *) {}
void name_part_callback(void *, const parse_item *, const parse_request *) {}
