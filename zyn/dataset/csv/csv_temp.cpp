/*
** Temporary files of the CSV engine (see csv_temp.h).
*/
#include "csv_temp.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "../../core/fd_io.h"
#include "../../core/stop_signals.h"
#include "../../core/text.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

/* A temporary of file F is `.F.<pid>@<host>.XXXXXX`: the process and the machine that
   write it, so that a later writer can tell a temporary left by a writer that died
   (its process is gone) from one being written (on this machine or another sharing the
   folder). */
constexpr size_t MAX_HOST_TAG = 32;
constexpr size_t TEMP_SUFFIX = 7;   /* ".XXXXXX" of mkostemp */

}  // namespace

const std::string &temp_host_tag()
{
    static const std::string tag = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::string("localhost");
        std::string t;
        for (const char *p = name; *p != '\0' && t.size() < MAX_HOST_TAG; ++p) {
            char c = *p;
            bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            t.push_back(plain ? c : '-');
        }
        return t;
    }();
    return tag;
}

std::string temp_owner_tag() { return std::to_string(::getpid()) + "@" + temp_host_tag(); }

namespace {

/* The process of this machine that wrote `entry` as a temporary of `file_name` (matched
   without regard to case, as members are), or 0 when `entry` is no such temporary. */
pid_t temp_owner(std::string_view entry, std::string_view file_name)
{
    if (entry.size() < 1 + file_name.size() + 1 + TEMP_SUFFIX || entry[0] != '.' ||
        !same_nocase(entry.substr(1, file_name.size()), file_name) || entry[1 + file_name.size()] != '.')
        return 0;
    std::string_view rest = entry.substr(2 + file_name.size());
    if (rest.size() <= TEMP_SUFFIX || rest[rest.size() - TEMP_SUFFIX] != '.') return 0;
    std::string_view owner = rest.substr(0, rest.size() - TEMP_SUFFIX);
    size_t at = owner.find('@');
    if (at == 0 || at == std::string_view::npos || at > 9 || owner.substr(at + 1) != temp_host_tag()) return 0;
    pid_t pid = 0;
    for (char c : owner.substr(0, at)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace

void remove_stale_temporaries(const std::string &folder, const std::vector<std::string> &file_names)
{
    std::error_code ec;
    pid_t self = ::getpid();
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] != '.') continue;
        for (const std::string &f : file_names) {
            pid_t pid = temp_owner(name, f);
            if (pid <= 0 || pid == self) continue;
            if (::kill(pid, 0) != 0 && errno == ESRCH) {
                std::error_code rm;
                fs::remove(it->path(), rm);
            }
            break;
        }
    }
}

bool TempFile::create(const std::string &final_path, std::string *error)
{
    fs::path f(final_path);
    std::string templ =
        (f.parent_path() / ("." + f.filename().string() + "." + temp_owner_tag() + ".XXXXXX")).string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    StopSignalsHeld held;
    fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    path.assign(buf.data());
    stop_slot = track_temporary(path.c_str());
    return true;
}

bool TempFile::write_all(const char *p, size_t n, std::string *error)
{
    if (write_fully(fd, p, n)) return true;
    *error = std::strerror(errno);
    return false;
}

void TempFile::start_writeback()
{
    if (fd >= 0) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool TempFile::finish(mode_t mode, std::string *error)
{
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

void TempFile::remove()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
    StopSignalsHeld held;
    if (!path.empty()) ::unlink(path.c_str());
    path.clear();
    untrack_temporary(stop_slot);
    stop_slot = -1;
}

}  // namespace zyn
