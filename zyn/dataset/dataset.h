/*
** The data set layer as the rest of the host sees it: opening data sets of libraries
** (folders) or by path, with data set options, through a storage engine interface;
** the per-step registry that commits or discards outputs when the step ends; and the
** routine-table entries for data set access handed to modules (ds_services.cpp).
*/
#ifndef ZYN_DATASET_DATASET_H
#define ZYN_DATASET_DATASET_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../abi/host_api.h"

namespace zyn {

/* Where a data set lives: library and member, or a file path as written. */
struct DatasetName {
    std::string library;   /* empty: WORK                                  */
    std::string member;
    std::string path;      /* set for a quoted name: a file path           */
    bool is_path = false;
};

/* Data set options written in parentheses after a data set name. */
struct DatasetOptions {
    std::optional<int64_t> obs;        /* last observation to read         */
    std::optional<int64_t> firstobs;   /* first observation to read        */
    std::vector<std::string> keep;     /* variables to keep                */
    std::vector<std::string> drop;     /* variables to drop                */
    std::vector<std::string> groupby{};  /* rows read grouped by these     */
};

/* One variable as the parser needs it. */
struct VariableInfo {
    std::string name;
    int type = VAR_CHARACTER;          /* VAR_NUMERIC or VAR_CHARACTER     */
};

/* Library assignments: NAME -> folder. WORK defaults to the current folder. */
inline constexpr const char *WORK_LIBRARY = "WORK";
void assign_library(const std::string &name, const std::string &folder);
std::optional<std::string> library_folder(const std::string &name);
void clear_library_assignments();

/* Opens a data set for the current step. On failure returns null and sets *error to a
   message a user understands. The handle stays valid until the step ends. */
host_ds *open_input(const DatasetName &name, const DatasetOptions &options, std::string *error);
host_ds *open_output(const DatasetName &name, const DatasetOptions &options, std::string *error);

/* Databases of the current step that could not be reached. Each was reported once, for
   the first data set of it; opening another data set of it fails with *error empty.
   The statements are not at fault: such a step ends with STEP_SERVICE_FAILED. */
size_t step_unreachable_databases();

/* A file of a data set, and the data set's name in messages. */
struct DatasetFile {
    std::string path;
    std::string display;
};
/* The files a data set name stands for with every engine that may read or write it
   (those there and those an output would write); none when the name points nowhere. */
std::vector<DatasetFile> dataset_files(const DatasetName &name);

/* The variables of an open data set, numbered from 1 in order. */
std::vector<VariableInfo> dataset_variables(host_ds *ds);
std::string dataset_display_name(host_ds *ds);

/* Ends the current step's data sets: outputs replace their old files only when
   commit is true (end code 0 or 4); everything is closed. False when an output could
   not be put in place (the reason is in the log; the old data set is untouched). */
bool end_step_datasets(bool commit);

/* Number of data set handles open in the current step (tests). */
size_t open_dataset_count();

/* Fills the data set entries of the routine table. */
void fill_dataset_services(host_services &svc);

}  // namespace zyn

#endif
