/*
** The entries of a loaded rule set (abi/loaded_api.h), reached through the module
** descriptor's extension.
*/
#ifndef ZYNCARTR_ENTRY_LOADED_MAIN_H
#define ZYNCARTR_ENTRY_LOADED_MAIN_H

#include "../../abi/loaded_api.h"

extern const loaded_entries k_loaded_entries;

#endif
