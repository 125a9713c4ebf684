/*
** The writing half of `zyn rules import`: imported rules as a RULES data set.
*/
#ifndef ZYN_RULES_IMPORT_RULES_DATASET_H
#define ZYN_RULES_IMPORT_RULES_DATASET_H

#include "rules_import.h"

namespace zyn::rules_import {

/* Layout 1 or 4 through the data set layer; throws ImportError for an item the layout
   cannot hold (located in `file`) and std::runtime_error when the data set cannot be
   written (the old one is then untouched). */
ImportResult write_rules(const ImportedRules &rules, const DatasetName &out, const std::string &file);

}  // namespace zyn::rules_import

#endif
