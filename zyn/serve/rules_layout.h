/*
** The RULES layout of a rules table as the step recognises it from its variable names:
** what the backends need to know before a load (sequence rules take times; itemsets
** have nothing to recommend).
*/
#ifndef ZYN_SERVE_RULES_LAYOUT_H
#define ZYN_SERVE_RULES_LAYOUT_H

#include "dataset/memory/memory_engine.h"

namespace zyn::serve {

/* The layout of a rules table recognised from its variable names (1 to 4), 0 for none. */
int rules_layout(const MemoryTable &rules);

}  // namespace zyn::serve

#endif
