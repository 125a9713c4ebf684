/*
** The CSV engine (see csv_engine.h): the storage-engine entry points over the parts in
** csv_locate (finding members), csv_infer (inference), csv_read (describing and
** reading), csv_write (writing) and csv_temp (temporary files).
*/
#include "csv_engine.h"

#include <filesystem>

#include "csv_commit.h"
#include "csv_locate.h"
#include "csv_read.h"
#include "csv_temp.h"
#include "csv_write.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

// Holds no state: each call locates the member's files afresh, so nothing found by one call is
// carried to the next. Since locate_member may first complete an interrupted commit, even
// has_member can rename files in the folder.
class CsvEngine final : public StorageEngine {
public:
    const char *name() const override { return "CSV"; }

    bool has_member(const Location &loc) const override
    {
        MemberFiles f;
        std::string err;
        return locate_member(loc, false, &f, &err);
    }

    std::unique_ptr<InputTable> open_input(const Location &loc, std::string *error) override
    {
        MemberFiles f;
        if (!locate_member(loc, false, &f, error)) return nullptr;
        // Built before f is moved from in the next statement, because it reads f.csv.
        std::string where = where_text(loc, f.csv);
        return open_csv_input(std::move(f), std::move(where), error);
    }

    std::unique_ptr<TableWriter> open_output(const Location &loc, std::string *error) override
    {
        MemberFiles f;
        if (!locate_member(loc, true, &f, error)) return nullptr;
        std::string where = where_text(loc, f.csv);
        if (!output_target_ok(where, f, error)) return nullptr;
        // Comes after the target check, so a refused output removes nothing here. The journal's
        // name goes along because a commit writes the journal through a temporary too.
        remove_stale_temporaries(fs::path(f.csv).parent_path().string(),
                                 {base_name(f.csv), base_name(f.schema), commit_journal_name(f.csv)});
        return open_csv_output(std::move(f), std::move(where));
    }

    std::vector<std::string> member_files(const Location &loc) const override
    {
        MemberFiles f;
        std::string err;
        // Asking as for an output gives a member not yet written the paths it would get; a missing
        // folder or an ambiguous name gives an empty list, its message dropped.
        if (!locate_member(loc, true, &f, &err)) return {};
        return {f.csv, f.schema};
    }
};

}  // namespace

StorageEngine &csv_engine()
{
    static CsvEngine e;
    return e;
}

}  // namespace zyn
