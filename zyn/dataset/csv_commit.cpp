/*
** The commit of a CSV member (see csv_commit.h). The journal holds, one a line: a
** header, the writer as `<pid>@<host>`, then the temporary and final base names of the
** schema and of the CSV. It is written as a temporary and renamed into place, so a
** journal that is there is whole.
*/
#include "csv_commit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "../core/host_core.h"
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

bool read_journal(const std::string &path, Journal *j)
{
    std::ifstream in(path, std::ios::binary);
    std::string header;
    if (!std::getline(in, header) || header != JOURNAL_HEADER) return false;
    return bool(std::getline(in, j->owner) && std::getline(in, j->schema_temp) && std::getline(in, j->schema) &&
                std::getline(in, j->csv_temp) && std::getline(in, j->csv));
}

/* True while the journal's writer may still be at work: a live process of this machine,
   or any process of another machine sharing the folder. */
bool writer_may_live(const std::string &owner)
{
    size_t at = owner.find('@');
    if (at == std::string::npos || owner.substr(at + 1) != temp_host_tag()) return true;
    pid_t pid = 0;
    for (char c : owner.substr(0, at)) {
        if (c < '0' || c > '9') return true;
        pid = pid * 10 + (c - '0');
    }
    if (pid == ::getpid()) return false;
    return !(::kill(pid, 0) != 0 && errno == ESRCH);
}

/* Every file named by a journal lies in its folder: a name with a slash is no journal
   of ours. */
bool plain_name(const std::string &n) { return !n.empty() && n.find('/') == std::string::npos && n != "." && n != ".."; }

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
    for (int waited = 0;; waited += 10) {
        struct stat st;
        if (::lstat(journal.c_str(), &st) != 0) return;
        if (!read_journal(journal, &j)) return;   /* not ours: left alone */
        if (!writer_may_live(j.owner) || waited >= LIVE_WRITER_WAIT_MS) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!plain_name(j.schema_temp) || !plain_name(j.schema) || !plain_name(j.csv_temp) || !plain_name(j.csv)) return;
    /* Both temporaries were whole on disk before the journal was: roll forward. A
       temporary already gone was renamed before the writer stopped. */
    const fs::path d(dir);
    ::rename((d / j.schema_temp).c_str(), (d / j.schema).c_str());
    ::rename((d / j.csv_temp).c_str(), (d / j.csv).c_str());
    sync_folder(dir);
    ::unlink(journal.c_str());
}

}  // namespace zyn
