/*
** Reading an input in parts and writing outputs apart (see ds_parts.h). The cutting
** places come from the engine in one pass; a part is read by an ordinary reader of the
** engine limited to its rows; a worker's rows go to a spool file without a header,
** formatted by the output's own engine, and the step's writer appends the spools of
** the parts in input order, so the output has the same bytes as if one reader had
** done all of it. A database output's spools are unnamed files in the temporary
** folder (its "folder" is no place for files), read back by its engine's writer.
*/
#include "ds_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "db_library.h"
#include "handles.h"

namespace zyn {

namespace {

DsHandle *input_of(host_ds *ds)
{
    DsHandle *h = handle_of(ds);
    return h != nullptr && !h->output && h->table ? h : nullptr;
}

/* $TMPDIR when it names a folder, else /tmp. */
std::string temporary_folder()
{
    const char *dir = std::getenv("TMPDIR");
    std::error_code ec;
    if (dir != nullptr && dir[0] == '/' && std::filesystem::is_directory(dir, ec)) return dir;
    return "/tmp";
}

std::string folder_of(const Location &loc)
{
    if (database_target(loc, DbKind::sqlite) || database_target(loc, DbKind::postgres)) return temporary_folder();
    if (!loc.folder.empty()) return loc.folder;
    std::string parent = std::filesystem::path(loc.path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

}  // namespace

bool plan_cuts(host_ds *ds, int32_t candidates, int64_t min_bytes, CutPlan *out, int32_t *status)
{
    DsHandle *h = input_of(ds);
    /* Grouped rows are gathered from the whole data set: there is nothing to cut. */
    if (h == nullptr || h->reader || h->spanned || candidates < 2 || !h->group_columns.empty()) return false;
    int64_t size = h->table->byte_size();
    if (size < 0 || size < min_bytes) return false;
    int64_t first_row = h->options.firstobs.value_or(1);
    int64_t last_row = h->options.obs ? *h->options.obs : -1;
    if (last_row >= 0 && last_row < first_row) return false;
    std::vector<int64_t> positions;
    for (int32_t i = 1; i < candidates; ++i) positions.push_back(size / candidates * i + size % candidates * i / candidates);
    RowCuts cuts;
    if (!h->table->cut_places(first_row, last_row, positions, &cuts, status)) return false;
    if (cuts.end.offset - cuts.first.offset < min_bytes) return false;
    out->first = cuts.first;
    out->end = cuts.end;
    out->candidates.clear();
    for (const RowPlace &p : cuts.at) {
        if (p.offset <= cuts.first.offset || p.offset >= cuts.end.offset) continue;
        if (!out->candidates.empty() && out->candidates.back().offset >= p.offset) continue;
        out->candidates.push_back(p);
    }
    return true;
}

void read_between(host_ds *ds, const RowPlace &from, const RowPlace &to, bool counted)
{
    DsHandle *h = input_of(ds);
    if (h == nullptr) return;
    end_reading(h);
    h->read_status = 0;
    h->spanned = true;
    h->span_from = from;
    h->span_to = to;
    h->count_rows = counted;
}

void read_whole(host_ds *ds)
{
    DsHandle *h = input_of(ds);
    if (h == nullptr) return;
    end_reading(h);
    h->read_status = 0;
    h->spanned = false;
    h->count_rows = false;
}

bool last_row_place(host_ds *ds, RowPlace *out)
{
    DsHandle *h = input_of(ds);
    if (h == nullptr || !h->spanned || !h->count_rows || !h->reader || h->delivered < 1) return false;
    if (!h->reader->row_place(out)) return false;
    out->rows = h->span_from.rows + h->delivered - 1;
    return true;
}

bool spoolable_outputs(std::vector<host_ds *> *out)
{
    out->clear();
    for (DsHandle *h : step_handles()) {
        if (!h->output) continue;
        if (!h->writer || !h->writer->can_spool()) return false;
        out->push_back(h->ds());
    }
    return true;
}

int open_spool(host_ds *output, std::string *error)
{
    DsHandle *h = handle_of(output);
    if (h == nullptr) {
        *error = "no such output";
        return -1;
    }
    std::string folder = folder_of(h->location);
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    /* A file system without unnamed files: a named one, unlinked at once. */
    std::string templ = (std::filesystem::path(folder) / ".zyn-part.XXXXXX").string();
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    ::unlink(name.data());
    return fd;
}

int32_t spool_outputs(const std::vector<host_ds *> &outputs, const std::vector<int> &fds)
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        DsHandle *h = handle_of(outputs[i]);
        if (h == nullptr || !h->writer) return layer_status("An output of the step cannot be written in parts.");
        std::unique_ptr<TableWriter> spool = h->writer->spool_writer(fds[i]);
        if (!spool) return layer_status("Data set " + h->location.display + " cannot be written in parts.");
        (void)h->writer.release();   /* owns the step's temporary file: must not remove it */
        h->writer = std::move(spool);
    }
    return 0;
}

int32_t finish_spools(const std::vector<host_ds *> &outputs)
{
    for (host_ds *o : outputs) {
        DsHandle *h = handle_of(o);
        if (h == nullptr || !h->writer) continue;
        int32_t st = h->writer->finish_spool();
        if (st != 0) return st;
    }
    return 0;
}

int64_t spooled_rows(host_ds *output)
{
    DsHandle *h = handle_of(output);
    return h != nullptr && h->writer ? h->writer->rows_written() : 0;
}

int32_t append_spool(host_ds *output, int fd, int64_t rows)
{
    DsHandle *h = handle_of(output);
    if (h == nullptr || !h->writer) return layer_status("An output of the step went away while it was written in parts.");
    off_t bytes = ::lseek(fd, 0, SEEK_END);
    if (bytes < 0) return layer_status("Data set " + h->location.display + ": a part's rows cannot be read back: " +
                                       std::strerror(errno) + ".");
    return h->writer->append_spool(fd, int64_t(bytes), rows);
}

int64_t spool_bytes(int fd) { return int64_t(::lseek(fd, 0, SEEK_END)); }

int begin_placing(host_ds *output, int64_t *at)
{
    DsHandle *h = handle_of(output);
    return h != nullptr && h->writer ? h->writer->begin_placing(at) : -1;
}

int place_spool(int from, int64_t bytes, int to, int64_t at)
{
    off_t in = 0, out = off_t(at);
    int64_t left = bytes;
    bool copy_by_kernel = true;
    std::vector<char> chunk;
    while (left > 0) {
        ssize_t n;
        if (copy_by_kernel) {
            n = ::copy_file_range(from, &in, to, &out, size_t(std::min<int64_t>(left, int64_t(1) << 30)), 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                copy_by_kernel = false;
                continue;
            }
        } else {
            chunk.resize(size_t(128) << 10);
            n = ::pread(from, chunk.data(), size_t(std::min<int64_t>(left, int64_t(chunk.size()))), in);
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w = ::pwrite(to, chunk.data() + done, size_t(n - done), out + done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return w < 0 ? errno : EIO;
                done += w;
            }
            if (n > 0) in += n, out += n;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return SPOOL_SHORT;
        left -= n;
    }
    /* started now, so that the commit's sync waits for little */
    if (bytes > 0) (void)::sync_file_range(to, off_t(at), off_t(bytes), SYNC_FILE_RANGE_WRITE);
    return 0;
}

int32_t end_placing(host_ds *output, int64_t bytes, int64_t rows, int error)
{
    DsHandle *h = handle_of(output);
    if (h == nullptr || !h->writer) return layer_status("An output of the step went away while it was written in parts.");
    return h->writer->end_placing(bytes, rows, error);
}

std::vector<std::string> replaced_files(host_ds *input, const std::vector<host_ds *> &outputs)
{
    std::vector<std::string> paths;
    DsHandle *in = input_of(input);
    uint64_t device = 0, inode = 0;
    bool known = in != nullptr && in->table->file_identity(&device, &inode);
    for (host_ds *o : outputs) {
        DsHandle *h = handle_of(o);
        std::string path = h != nullptr && h->writer ? h->writer->replaced_file() : std::string();
        struct stat st;
        if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        /* the step's input is being read: its pages are the workers' */
        if (!known || (uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode)) continue;
        paths.push_back(path);
    }
    return paths;
}

void let_go_of_files(const std::vector<std::string> &paths)
{
    for (const std::string &p : paths) {
        int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

}  // namespace zyn
