/*
** GROUPBY= of a data set that is read: its rows come grouped by the values of the given
** variables, the groups in the order their first rows have in the data set and the rows
** of a group in their own order, so that a customer whose rows are not adjacent is one
** run of rows. The rows are gathered once, before the first is delivered; those that do
** not fit in memory go to unnamed temporary files and are merged back.
*/
#ifndef ZYN_DATASET_GROUPED_READER_H
#define ZYN_DATASET_GROUPED_READER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"

namespace zyn {

/* Bytes of gathered rows held in memory before they go to a temporary file: the
   host setting GROUPBYMEM (bytes; tests make it small), else this. */
inline constexpr int64_t GROUPBY_MEMORY_DEFAULT = int64_t(256) << 20;

struct GroupingPlan {
    std::vector<Variable> vars;            /* every variable of the data set           */
    std::vector<uint32_t> group_columns;   /* the GROUPBY= variables                   */
    std::vector<bool> needed;              /* columns whose values are delivered       */
    int64_t first = 1;                     /* FIRSTOBS= and OBS= of the data set: they  */
    std::optional<int64_t> last;           /*   choose the rows before they are grouped */
    std::string where;                     /* the data set in messages                  */
};

/* A reader that delivers the rows of `inner` grouped as the plan says. */
std::unique_ptr<TableReader> grouped_reader(std::unique_ptr<TableReader> inner, GroupingPlan plan);

}  // namespace zyn

#endif
