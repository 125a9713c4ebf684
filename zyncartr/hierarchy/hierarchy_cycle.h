/*
** Naming a cycle of the item hierarchy, for the note after an item that is refused as
** a hierarchy parent.
*/
#ifndef ZYNCARTR_HIERARCHY_HIERARCHY_CYCLE_H
#define ZYNCARTR_HIERARCHY_HIERARCHY_CYCLE_H

struct item_entry;

/* When the parent chain from e runs into a cycle, writes a note listing the items of
   the cycle, each the parent of the one before; writes nothing otherwise. */
void note_hierarchy_cycle(const item_entry *e);

#endif
