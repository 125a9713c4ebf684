/*
** The host's statement parser as the rest of the host sees it: splitting a program
** into steps, and the routine-table entries of the parser handed to modules
** (the preparation entries, component_create, parse_run, item_text, ...).
*/
#ifndef ZYN_PARSER_PARSER_H
#define ZYN_PARSER_PARSER_H

#include <string>
#include <vector>

#include "../../abi/host_api.h"

namespace zyn {

/* One step of a program: its statements from the procedure statement to RUN;, the next
   procedure statement or the end of input. */
struct StepText {
    std::string procedure;     /* upper-case procedure name, e.g. CARTREC           */
    std::string text;          /* the step's statements, RUN; excluded              */
    int first_line = 1;        /* line of the program where the step starts         */
    int first_column = 1;
};

/* Splits a program into steps. Text outside any step is reported in *errors. */
std::vector<StepText> split_steps(const std::string &program, std::vector<std::string> *errors);

/* The statements of the step being parsed (set by the step runner before proc_main). */
void set_step_statements(const StepText *step);

/* Fills the parser entries of the routine table. */
void fill_parser_services(host_services &svc);

}  // namespace zyn

#endif
