/*
** Scoring a step's input in parts at once: the THREADS setting and the routine-table
** entry parts_run. The step's process cuts DATA= at customer boundaries, forks one
** worker per part after the module's set-up (so the rules and index are shared pages,
** copied only where written), and puts the workers' rows and logs together in input
** order. Workers are processes: the module stays free of threads and locks.
*/
#ifndef ZYN_PARTS_PARTS_H
#define ZYN_PARTS_PARTS_H

#include <cstdint>
#include <optional>
#include <string>

#include "../../abi/host_api.h"
#include "../core/stop_signals.h"   /* MAX_THREADS, the most workers THREADS may ask for */

namespace zyn {

/* Workers a step may use when THREADS is not set: 1 unless the program that drives the
   host says otherwise (the command line uses every core it may run on, at most 16). An
   embedding program with threads of its own keeps 1: forking it is not safe. */
void set_default_threads(int32_t n);
/* The cores this process may run on (its affinity mask), at most 16. */
int32_t usable_cores();
/* The workers THREADS=text asks for: a whole number from 1 to MAX_THREADS (blanks
   around allowed), else nothing. The setting is refused when it is set otherwise. */
std::optional<int32_t> threads_from_text(const std::string &text);

/* THREADS of the step: the setting, else the default; 1 with a warning for a bad value. */
int32_t step_threads();

/* PARTBYTES: the fewest bytes of DATA= worth a worker of their own (default 256 KiB). */
int64_t part_min_bytes();

/* Parts the last parts_run ran (1: it scored nothing in parts); for tests. */
int32_t parts_of_last_step();

namespace entry {
int32_t parts_run(host_ds *data, host_parts *parts);
}

}  // namespace zyn

#endif
