/*
** Taking a snapshot of a CSV member (see csv_snapshot.h). The CSV is opened, then the
** schema read; the snapshot holds when afterwards both names still lead to the files
** that were opened and the commit journal beside them is as it was before. Why that is
** enough: a commit puts its journal in place before it renames the schema and removes it
** only after it has renamed the CSV. A snapshot that saw the new schema and the old CSV
** was therefore taken while the journal was there, and either the journal is still
** there (it appeared, or it was there before and the commit's owner is alive and was
** waited for, then completed, so it would be gone) or the CSV's name leads to another
** file by now. The CSV held open cannot be replaced by another file of the same inode.
*/
#include "csv_snapshot.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "csv_commit.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

constexpr int SNAPSHOT_ATTEMPTS = 200;   /* a commit takes milliseconds; writers that
                                            commit without pause still leave gaps     */
constexpr int QUICK_ATTEMPTS = 3;        /* attempts before each retry waits a little */

/* What a name leads to, to tell afterwards whether it still does. The files held open
   keep their inodes from being reused, so device and inode tell them apart; the
   journal, which is not held, is also told by its time stamp and its text: the next
   commit's journal can get the inode of the one removed just before, in the same tick
   of the file system's clock, but it names temporaries of its own. A file written in
   place (appended to) is the same file. */
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = 0;
    std::string text;   /* the journal's */
    bool operator==(const Identity &o) const
    {
        return exists == o.exists &&
               (!exists || (dev == o.dev && ino == o.ino && mtime_ns == o.mtime_ns && text == o.text));
    }
};

Identity held_identity(const struct stat &st) { return {true, st.st_dev, st.st_ino, 0, {}}; }

Identity held_named(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    return held_identity(st);
}

Identity journal_identity(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    Identity id{true, st.st_dev, st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, {}};
    if (S_ISREG(st.st_mode)) {
        /* a journal is a few short lines; what is past 4 KiB tells nothing more */
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            char buf[4096];
            ssize_t n = ::pread(fd, buf, sizeof buf, 0);
            if (n > 0) id.text.assign(buf, size_t(n));
            ::close(fd);
        }
    }
    return id;
}

bool read_fd(int fd, std::string *text)
{
    text->clear();
    char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buf, size_t(n));
        at += n;
    }
}

}  // namespace

OpenFile &OpenFile::operator=(OpenFile &&o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

OpenFile::~OpenFile()
{
    if (fd_ >= 0) ::close(fd_);
}

bool take_member_snapshot(const MemberFiles &files, const std::string &where, MemberSnapshot *out,
                          std::string *error)
{
    const std::string journal = (fs::path(files.csv).parent_path() / commit_journal_name(files.csv)).string();
    for (int attempt = 0; attempt < SNAPSHOT_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            /* a commit under way: let its writer finish it (or finish it for a writer gone) */
            if (attempt >= QUICK_ATTEMPTS) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            complete_interrupted_commit(files.csv);
        }
        const Identity journal_before = journal_identity(journal);
        /* never blocking: a FIFO put in the place of a file is refused, not waited on */
        int fd = ::open(files.csv.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = where + ": the file cannot be opened: " + std::strerror(errno) + ".";
            return false;
        }
        OpenFile csv(fd);
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            *error = where + ": the file cannot be examined: " + std::strerror(errno) + ".";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = where + ": " + files.csv + " is not a file; a data set is read from a file.";
            return false;
        }
        const Identity csv_id = held_identity(st);
        MemberSnapshot snap;
        Identity schema_id;
        OpenFile schema(::open(files.schema.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (schema.get() >= 0) {
            snap.schema_exists = true;
            if (::fstat(schema.get(), &st) != 0) {
                snap.schema_error = "cannot be read";
            } else {
                schema_id = held_identity(st);
                if (!S_ISREG(st.st_mode)) snap.schema_error = "is not a file";
                else if (!read_fd(schema.get(), &snap.schema_text)) snap.schema_error = "cannot be read";
            }
        } else if (errno != ENOENT) {
            snap.schema_exists = true;
            snap.schema_error = "cannot be read";
            schema_id = held_named(files.schema);
        }
        if (held_named(files.csv) == csv_id && held_named(files.schema) == schema_id &&
            journal_identity(journal) == journal_before) {
            snap.csv = std::move(csv);
            *out = std::move(snap);
            return true;
        }
    }
    *error = where + ": its files changed at each of " + std::to_string(SNAPSHOT_ATTEMPTS) +
             " attempts to open them together (it is being replaced again and again); try again.";
    return false;
}

}  // namespace zyn
