/*
** Putting a CSV member's new files (its schema and its CSV) in place as one step. Two
** renames cannot be one, so a commit first writes a journal beside the member naming
** both finished temporaries; the next open of the member completes a commit whose
** writer died (rolls it forward), so the member is either all old or all new.
*/
#ifndef ZYN_DATASET_CSV_COMMIT_H
#define ZYN_DATASET_CSV_COMMIT_H

#include <string>

namespace zyn {

/* The files of one commit, full paths in one folder; the temporaries are finished
   (written, synced, closed). */
struct CommitPlan {
    std::string schema_temp, schema;
    std::string csv_temp, csv;
};

/* Journal, then both renames, then the journal goes. False with *error when nothing was
   put in place; once the journal is there the commit cannot fail (a rename that fails
   leaves it for the next open to complete). */
bool commit_member_files(const CommitPlan &plan, std::string *error);

/* Completes the commit of the member whose CSV is (or would be) `csv`, when a journal
   of a writer that died is beside it; waits a little for a live writer to finish its
   own. Call before the member's files are looked at. */
void complete_interrupted_commit(const std::string &csv);

/* Name of the journal file of the member whose CSV is `csv` (its base name). */
std::string commit_journal_name(const std::string &csv);

/* The numbered steps of a commit (syncs and renames). With the host setting
   COMMITKILL=K the process kills itself just before step K, so tests can stop a
   writer at every point of a commit and see that the member stays old or new. */
enum CommitStep {
    STEP_SYNC_CSV = 1,        /* the CSV temporary reaches the disk                    */
    STEP_SYNC_SCHEMA,         /* the schema temporary reaches the disk                 */
    STEP_SYNC_JOURNAL,        /* the journal's temporary reaches the disk              */
    STEP_RENAME_JOURNAL,      /* the journal is in place: from here the commit is made */
    STEP_SYNC_FOLDER_1,
    STEP_RENAME_SCHEMA,
    STEP_RENAME_CSV,
    STEP_SYNC_FOLDER_2,
    STEP_REMOVE_JOURNAL,
};
void commit_step(int step);

}  // namespace zyn

#endif
