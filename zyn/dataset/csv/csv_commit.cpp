/*
** The commit of a CSV member (see csv_commit.h). The journal holds, one a line: a
** header, the writer as `<pid>@<host>`, then the temporary and final base names of the
** schema and of the CSV. It is written as a temporary and renamed into place, so a
** journal that is there is whole.
**
** A journal is obeyed only when it can only be one of ours: a plain file of the user
** running zyn, naming exactly this member's CSV and schema and their temporaries of the
** writer it names, temporaries that are plain files of the same user. In a folder that
** others can write (a shared, sticky one) anything else could have been planted to make
** the next open rename files it chose; it is left alone with a warning.
*/
#include "csv_commit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <thread>
#include <unistd.h>

#include "../../core/host_core.h"
#include "../../core/text.h"
#include "csv_temp.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

constexpr const char *JOURNAL_HEADER = "zyn commit journal 1";
constexpr int LIVE_WRITER_WAIT_MS = 5000;   /* a live writer's commit takes milliseconds */

std::string folder_of(const std::string &path)
{
    std::string d = fs::path(path).parent_path().string();
    return d.empty() ? "." : d;
}

std::string base(const std::string &path) { return fs::path(path).filename().string(); }

void sync_folder(const std::string &dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct Journal {
    std::string owner, schema_temp, schema, csv_temp, csv;
};

constexpr size_t MAX_JOURNAL_BYTES = 4096;   /* a journal names four files and its writer */
constexpr size_t MAX_PID_DIGITS = 9;         /* as in the names of temporaries            */
constexpr size_t TEMP_SUFFIX = 6;            /* the XXXXXX of mkostemp                    */

/* Reads the journal without following a link or waiting on a FIFO; false with *why when
   it is no whole journal written by this user. `id` gets the journal's identity. */
bool read_journal(const std::string &path, Journal *j, struct stat *id, std::string *why)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? "it is a symbolic link" : std::string("it cannot be read: ") + std::strerror(errno);
        return false;
    }
    std::string text;
    bool ok = ::fstat(fd, id) == 0;
    if (!ok) *why = std::string("it cannot be examined: ") + std::strerror(errno);
    else if (!S_ISREG(id->st_mode)) *why = "it is not a file", ok = false;
    else if (id->st_uid != ::geteuid()) *why = "it belongs to another user", ok = false;
    else if (id->st_size > off_t(MAX_JOURNAL_BYTES)) *why = "it is too long for a commit journal", ok = false;
    if (ok) {
        text.resize(MAX_JOURNAL_BYTES);
        ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? size_t(n) : 0);
    }
    ::close(fd);
    if (!ok) return false;
    std::string *lines[] = {&j->owner, &j->schema_temp, &j->schema, &j->csv_temp, &j->csv};
    size_t at = text.find('\n');
    if (at == std::string::npos || text.compare(0, at, JOURNAL_HEADER) != 0) {
        *why = "it is not a commit journal";
        return false;
    }
    for (std::string *line : lines) {
        size_t e = text.find('\n', at + 1);
        if (e == std::string::npos) {
            *why = "it is not whole";
            return false;
        }
        line->assign(text, at + 1, e - at - 1);
        at = e;
    }
    if (at + 1 != text.size()) {
        *why = "it holds more than one commit";
        return false;
    }
    return true;
}

/* The process of a journal's writer: `<pid>@<host>` with a pid of 1 or more; 0 for a
   text that is no writer (pid 0 or a negative number would name a process group). */
pid_t owner_pid(const std::string &owner, std::string *host)
{
    size_t at = owner.find('@');
    if (at == 0 || at == std::string::npos || at > MAX_PID_DIGITS || at + 1 == owner.size()) return 0;
    pid_t pid = 0;
    for (char c : owner.substr(0, at)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    for (char c : owner.substr(at + 1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return 0;
    *host = owner.substr(at + 1);
    return pid;
}

/* `temp` is a name TempFile::create gives a temporary of `final_name` for `owner`. */
bool temporary_of(const std::string &temp, const std::string &final_name, const std::string &owner)
{
    const std::string head = "." + final_name + "." + owner + ".";
    if (temp.size() != head.size() + TEMP_SUFFIX || temp.compare(0, head.size(), head) != 0) return false;
    for (size_t i = head.size(); i < temp.size(); ++i) {
        char c = temp[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

/* The journal names this member's own files and nothing else: its CSV under the name
   the journal is kept for, its schema beside it, and their temporaries of the
   journal's writer, all in the member's folder. */
bool names_the_member(const Journal &j, const std::string &csv, std::string *why)
{
    const std::string csv_name = base(csv);
    std::string stem = csv_name;
    if (stem.size() > 4 && same_nocase(std::string_view(stem).substr(stem.size() - 4), ".csv")) stem.resize(stem.size() - 4);
    if (j.csv != csv_name || !same_nocase(j.schema, stem + ".schema.json") || j.schema.find('/') != std::string::npos ||
        !temporary_of(j.csv_temp, j.csv, j.owner) || !temporary_of(j.schema_temp, j.schema, j.owner)) {
        *why = "it names files that are not this data set's own";
        return false;
    }
    return true;
}

/* The temporaries still to be renamed are plain files of this user. */
bool temporaries_are_ours(const std::string &dir, const Journal &j, std::string *why)
{
    for (const std::string *t : {&j.schema_temp, &j.csv_temp}) {
        struct stat st;
        if (::lstat((fs::path(dir) / *t).c_str(), &st) != 0) continue;   /* renamed already */
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            *why = *t + " is not a file of this user";
            return false;
        }
    }
    return true;
}

/* True while the journal's writer may still be at work: a live process of this machine.
   Of another machine sharing the folder nothing can be known, and nothing needs to be:
   its temporaries were whole before its journal was, so finishing its renames gives the
   member it was making. */
bool writer_may_live(pid_t pid, const std::string &host)
{
    if (host != temp_host_tag() || pid == ::getpid()) return false;
    return !(::kill(pid, 0) != 0 && errno == ESRCH);
}

/* A journal that is not completed is named once per process (it stays until someone
   removes it, and every open of the member would find it again). */
void warn_ignored(const std::string &journal, const struct stat &entry, const std::string &why)
{
    static std::set<std::tuple<std::string, dev_t, ino_t, int64_t>> told;
    auto key = std::make_tuple(journal, entry.st_dev, entry.st_ino,
                               int64_t(entry.st_mtim.tv_sec) * 1000000000 + entry.st_mtim.tv_nsec);
    if (!told.insert(key).second) return;
    log_line(Level::warning, "The commit journal " + journal + " was ignored: " + why +
                                 ". Remove it if no commit of this data set is under way.");
}

}  // namespace

std::string commit_journal_name(const std::string &csv) { return "." + base(csv) + ".commit"; }

void commit_step(int step)
{
    static thread_local int armed = -1;
    if (step == STEP_SYNC_CSV) {
        armed = -1;
        if (auto k = setting("COMMITKILL")) armed = std::atoi(k->c_str());
    }
    if (step == armed) ::raise(SIGKILL);
}

bool commit_member_files(const CommitPlan &plan, std::string *error)
{
    const std::string dir = folder_of(plan.csv);
    const std::string journal = (fs::path(dir) / commit_journal_name(plan.csv)).string();
    std::string text = std::string(JOURNAL_HEADER) + "\n" + temp_owner_tag() + "\n" + base(plan.schema_temp) + "\n" +
                       base(plan.schema) + "\n" + base(plan.csv_temp) + "\n" + base(plan.csv) + "\n";
    TempFile j;
    if (!j.create(journal, error) || !j.write_all(text.data(), text.size(), error)) return false;
    commit_step(STEP_SYNC_JOURNAL);
    if (!j.finish(0644, error)) return false;
    commit_step(STEP_RENAME_JOURNAL);
    if (::rename(j.path.c_str(), journal.c_str()) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    j.path.clear();
    /* From here the commit is made: whatever stops it, the next open completes it. */
    commit_step(STEP_SYNC_FOLDER_1);
    sync_folder(dir);
    commit_step(STEP_RENAME_SCHEMA);
    bool ok = ::rename(plan.schema_temp.c_str(), plan.schema.c_str()) == 0;
    commit_step(STEP_RENAME_CSV);
    ok = ::rename(plan.csv_temp.c_str(), plan.csv.c_str()) == 0 && ok;
    commit_step(STEP_SYNC_FOLDER_2);
    sync_folder(dir);
    commit_step(STEP_REMOVE_JOURNAL);
    if (ok) ::unlink(journal.c_str());
    return true;
}

void complete_interrupted_commit(const std::string &csv)
{
    const std::string dir = folder_of(csv);
    const std::string journal = (fs::path(dir) / commit_journal_name(csv)).string();
    Journal j;
    struct stat st, id {};
    for (int waited = 0;; waited += 10) {
        if (::lstat(journal.c_str(), &st) != 0) return;
        std::string why, host;
        if (!read_journal(journal, &j, &id, &why) || !names_the_member(j, csv, &why)) {
            warn_ignored(journal, st, why);
            return;
        }
        pid_t pid = owner_pid(j.owner, &host);
        if (pid <= 0) {
            warn_ignored(journal, st, "it names no writing process");
            return;
        }
        if (!writer_may_live(pid, host) || waited >= LIVE_WRITER_WAIT_MS) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string why;
    if (!temporaries_are_ours(dir, j, &why)) {
        warn_ignored(journal, st, why);
        return;
    }
    /* Both temporaries were whole on disk before the journal was: roll forward. A
       temporary already gone was renamed before the writer stopped. */
    const fs::path d(dir);
    ::rename((d / j.schema_temp).c_str(), (d / j.schema).c_str());
    ::rename((d / j.csv_temp).c_str(), (d / j.csv).c_str());
    sync_folder(dir);
    /* only the journal that was read: its writer (of another machine) may have finished
       and begun another commit meanwhile */
    struct stat now;
    if (::lstat(journal.c_str(), &now) == 0 && now.st_dev == id.st_dev && now.st_ino == id.st_ino) ::unlink(journal.c_str());
}

}  // namespace zyn
