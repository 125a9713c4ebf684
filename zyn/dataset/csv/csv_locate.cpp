/*
** Finding a CSV member's files (see csv_locate.h) and find_file_nocase.
*/
#include "csv_locate.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "../../core/file_kind.h"
#include "../../core/text.h"
#include "csv_commit.h"
#include "csv_engine.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

std::string schema_path_for_csv(const std::string &csv)
{
    std::string s = csv;
    if (s.size() > 4 && same_nocase(std::string_view(s).substr(s.size() - 4), ".csv"))
        s.resize(s.size() - 4);
    return s + ".schema.json";
}

}  // namespace

std::string base_name(const std::string &path) { return fs::path(path).filename().string(); }

bool locate_member(const Location &loc, bool for_output, MemberFiles *out, std::string *error)
{
    // A member given by path is taken exactly as spelled, with no search that disregards case, for
    // its schema as well. For an output nothing more is checked here; output_target_ok does that
    // later.
    if (!loc.path.empty()) {
        complete_interrupted_commit(loc.path);
        out->csv = loc.path;
        out->schema = schema_path_for_csv(loc.path);
        std::error_code ec;
        out->schema_exists = fs::is_regular_file(out->schema, ec);
        if (!for_output && !fs::is_regular_file(loc.path, ec)) {
            /* a folder or a pipe is there, but no file to read (it is read more than once) */
            struct stat st;
            // Reached only when the path is no regular file, so a successful stat means something
            // of another kind is there. stat follows links, so a link to nothing is reported as a
            // data set that does not exist.
            if (::stat(loc.path.c_str(), &st) == 0)
                *error = "Data set " + loc.display + ": " + loc.path + " is " + file_kind_noun(st.st_mode) +
                         ", not a file; a data set is read from a file.";
            else
                *error = "Data set " + loc.display + " does not exist.";
            return false;
        }
        return true;
    }
    std::error_code ec;
    if (!fs::is_directory(loc.folder, ec)) {
        *error = "The folder " + loc.folder + " of data set " + loc.display + " does not exist.";
        return false;
    }
    // Tells the two empty results of find_file_nocase apart: it stays empty when no file matches
    // and is filled when several do.
    std::string why;
    auto csv = find_file_nocase(loc.folder, loc.member + ".csv", &why);
    /* The journal of an unfinished commit lies beside the CSV it puts in place, which
       for a first commit is the new member's lower-case name. */
    complete_interrupted_commit(csv ? *csv : (fs::path(loc.folder) / (lower(loc.member) + ".csv")).string());
    // The commit just completed may have renamed the CSV into place, so a name not found before is
    // looked for again. After an ambiguous match the search is not repeated.
    if (!csv && why.empty()) csv = find_file_nocase(loc.folder, loc.member + ".csv", &why);
    // Ambiguity fails an output too: with both tx.csv and TX.csv there, nothing says which one to
    // replace.
    if (!why.empty()) {
        *error = "Data set " + loc.display + ": " + why;
        return false;
    }
    if (!csv && !for_output) {
        *error = "Data set " + loc.display + " does not exist (no " + lower(loc.member) +
                 ".csv in " + loc.folder + ").";
        return false;
    }
    // An existing file keeps its own spelling, so writing TX over Tx.csv replaces that file; only
    // a new member gets the lower-case name.
    out->csv = csv ? *csv : (fs::path(loc.folder) / (lower(loc.member) + ".csv")).string();
    // Searched only after the commit is completed, so a schema which that commit put in place is
    // seen. `why` is known to be empty here, so any text in it afterwards comes from this search.
    auto schema = find_file_nocase(loc.folder, loc.member + ".schema.json", &why);
    if (!why.empty()) {
        *error = "Data set " + loc.display + ": " + why;
        return false;
    }
    out->schema_exists = schema.has_value();
    out->schema = schema ? *schema : (fs::path(loc.folder) / (lower(loc.member) + ".schema.json")).string();
    return true;
}

bool output_target_ok(const std::string &where, const MemberFiles &files, std::string *error)
{
    for (const std::string *f : {&files.csv, &files.schema}) {
        struct stat st;
        // lstat looks at a link itself, so a link to a folder passes. A path lstat fails on, such
        // as a file not there yet, passes as well.
        if (::lstat(f->c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) continue;
        *error = where + ": " + *f + " is " + file_kind_noun(st.st_mode) + ", not a file; an output replaces only files.";
        return false;
    }
    return true;
}

std::string where_text(const Location &loc, const std::string &csv)
{
    if (!loc.path.empty()) return "Data set " + loc.display;
    return "Data set " + loc.display + " (" + base_name(csv) + ")";
}

// Callers tell ambiguity from absence by *error, which is written only when several files match,
// so it must be empty on entry.
std::optional<std::string> find_file_nocase(const std::string &folder, const std::string &file_name,
                                            std::string *error)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (same_nocase(it->path().filename().string(), file_name)) found.push_back(it->path().string());
    if (found.empty()) return std::nullopt;
    if (found.size() > 1) {
        // A folder is listed in no fixed order; sorting makes the message name the same two files
        // each time.
        std::sort(found.begin(), found.end());
        *error = "both " + base_name(found[0]) + " and " + base_name(found[1]) + " match; rename one of them.";
        return std::nullopt;
    }
    return found[0];
}

}  // namespace zyn
