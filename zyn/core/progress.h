/*
** The progress line of a long step: when standard error is a terminal and the step has
** run for about two seconds, one line there, redrawn in place twice a second (MB read of
** MB, rows written, MB/s) and cleared before any log line and when the step ends. Never
** written anywhere else (a log file, a pipe). The counters live in memory shared with
** the step's workers, one slot per process, so the line counts every part.
*/
#ifndef ZYN_CORE_PROGRESS_H
#define ZYN_CORE_PROGRESS_H

#include <cstdint>

namespace zyn {

/* Only a program that owns its terminal and its signals turns the line on (the command
   line); an embedding program never sees it. */
void allow_progress(bool allowed);

/* The step runner: counters to zero, the timer armed / the timer stopped, the line gone. */
void progress_step_begin();
void progress_step_end();

/* A worker of a step in parts counts into slot `slot` (1 and up) from now on. */
void progress_use_slot(int slot);

/* What the data set layer reports: bytes a reader will read, bytes read, rows written.
   The last two also ask an embedding program's stop poll (stop_signals.h). */
void progress_add_total(int64_t bytes);
void progress_add_read(int64_t bytes);
void progress_add_rows(int64_t rows);

/* The log: the line taken away and not redrawn between pause and resume. */
void progress_pause();
void progress_resume();

}  // namespace zyn

#endif
