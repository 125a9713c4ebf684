/*
** The data set layer's side of reading an input in parts at once: where its rows can
** be cut, reading only the rows between two places, and the outputs of a worker
** written to spool files that the step's own writers append in order.
*/
#ifndef ZYN_DATASET_DS_PARTS_H
#define ZYN_DATASET_DS_PARTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"

namespace zyn {

/* The rows of an input that a step reads (FIRSTOBS= and OBS= applied), and places
   among them about evenly apart, to cut at. */
struct CutPlan {
    RowPlace first, end;
    std::vector<RowPlace> candidates;   /* ascending, strictly inside (first, end) */
};

/* A plan for cutting input `ds` when it is read from the start by one reader, its
   engine can read from a place and it holds at least `min_bytes` bytes; false
   otherwise. A failing status in *status when the member could not be read. */
bool plan_cuts(host_ds *ds, int32_t candidates, int64_t min_bytes, CutPlan *out, int32_t *status);

/* From the next read_begin on, `ds` reads only the rows between the two places;
   `counted`: every row is counted, so that last_row_place can number it. */
void read_between(host_ds *ds, const RowPlace &from, const RowPlace &to, bool counted);
/* Back to reading the whole input (FIRSTOBS=, OBS=). */
void read_whole(host_ds *ds);
/* The place where the row last read by a counted read_between starts. */
bool last_row_place(host_ds *ds, RowPlace *out);

/* The step's outputs that are being written, in the order they were opened; false
   when one of them cannot be written apart (or has no layout yet). */
bool spoolable_outputs(std::vector<host_ds *> *out);
/* A spool file for the rows of `output` (no name, gone when closed); -1 with *error. */
int open_spool(host_ds *output, std::string *error);
/* In a worker: each output's rows go to its spool from now on. The step's writers are
   left as they are (they own the step's temporary files) and never used again. */
int32_t spool_outputs(const std::vector<host_ds *> &outputs, const std::vector<int> &fds);
/* In a worker, at the end: the spools written out. */
int32_t finish_spools(const std::vector<host_ds *> &outputs);
/* Rows a worker wrote to an output's spool. */
int64_t spooled_rows(host_ds *output);
/* The step's writer of `output` appends a spool's bytes as `rows` rows. */
int32_t append_spool(host_ds *output, int fd, int64_t rows);

/* Or all spools of `output` copied at once, each at its place: begin_placing gives the
   writer's file and the offset of the first part's bytes (-1: the writer cannot, use
   append_spool); place_spool copies one spool, on any thread; end_placing counts them
   in (error: the errno of a copy that failed). */
int begin_placing(host_ds *output, int64_t *at);
/* The first `bytes` bytes of file `from` copied into file `to` at offset `at`, their
   writeback to the disk started; 0, an errno, or SPOOL_SHORT when `from` holds fewer
   bytes. Touches nothing but the two files. */
inline constexpr int SPOOL_SHORT = -1;
int place_spool(int from, int64_t bytes, int to, int64_t at);
int32_t end_placing(host_ds *output, int64_t bytes, int64_t rows, int error);
/* Bytes in a spool file; -1 with errno. */
int64_t spool_bytes(int fd);

/* The files the commit of `outputs` will replace, but for the file `input` is read
   from: their cached pages can be let go of while the workers score (let_go_of_files,
   on any thread), so that the commit does not wait for that. Only memory is let go;
   the files stay as they are. */
std::vector<std::string> replaced_files(host_ds *input, const std::vector<host_ds *> &outputs);
void let_go_of_files(const std::vector<std::string> &paths);

}  // namespace zyn

#endif
