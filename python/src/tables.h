/*
** What the extension's other files need of its memory tables (binding.cpp): the table a
** zyn._zyn.Table object holds, frozen as it is when handed to a step.
*/
#ifndef ZYN_PYTHON_TABLES_H
#define ZYN_PYTHON_TABLES_H

#include <pybind11/pybind11.h>

#include <memory>

#include "dataset/memory/memory_engine.h"

/* The MemoryTable of a zyn._zyn.Table; TypeError for anything else. The Table takes no
   more columns from then on. */
std::shared_ptr<const zyn::MemoryTable> frozen_memory_table(pybind11::handle table);

/* Adds the loaded rule set's classes and calls (loaded_binding.cpp). */
void bind_loaded_rules(pybind11::module_ &m);

#endif
