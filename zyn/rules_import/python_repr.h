/*
** The Python repr of a frozenset of items, as pandas writes mlxtend's rule sides:
** frozenset({'a', "it's", 3}). Items come back as exact texts: string literals with
** their escapes resolved (UTF-8), other values (numbers) as written.
*/
#ifndef ZYN_RULES_IMPORT_PYTHON_REPR_H
#define ZYN_RULES_IMPORT_PYTHON_REPR_H

#include <string>

#include "imported_rules.h"

namespace zyn::rules_import {

/* Throws std::invalid_argument saying what was expected and at which character. */
Items parse_frozenset_repr(const std::string &text);

}  // namespace zyn::rules_import

#endif
