/*
** Variable lists: the nine forms of a list element resolved to variable numbers of a
** data set (numbered from 1 in the data set's order). Names match without regard to
** case.
**
**   1 name          2 x1-x5 (numbered range)    3 a--z (all from a to z)
**   4 a-NUMERIC-z   5 a-CHARACTER-z             6 prefix:
**   7 _NUMERIC_     8 _CHARACTER_               9 _ALL_
*/
#ifndef ZYN_PARSER_VAR_LISTS_H
#define ZYN_PARSER_VAR_LISTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "../dataset/dataset.h"
#include "../../abi/parse_result.h"   /* the list forms, FORM_* */
#include "diagnostics.h"

namespace zyn::parser {

struct ListName {
    std::string text;
    Position at;
};

struct ListElement {
    int form = FORM_NAME;
    std::vector<ListName> names;   /* 0, 1 or 2 names, as the form has them      */
    Position at;                   /* where the element begins                   */
};

/* Appends the numbers of the element's variables to *out. On a problem reports it
   (naming the data set by ds_name) and returns false. */
bool resolve_element(const ListElement &e, const std::vector<VariableInfo> &vars, const std::string &ds_name,
                     std::vector<int32_t> *out, Diagnostics &diag);

}  // namespace zyn::parser

#endif
