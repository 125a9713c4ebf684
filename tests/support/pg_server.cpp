/*
** The throwaway PostgreSQL server (see pg_server.h).
*/
#include "pg_server.h"

#include <libpq-fe.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zyn::test {

namespace fs = std::filesystem;

namespace {

// Runs a private PostgreSQL server out of one temporary folder that holds its data, its log and
// its socket. An object gets a server either by start, which runs initdb and then postgres as
// child processes and pings until connections are accepted, or by attach, which takes the folder
// from a state file written by an earlier detach. dir_ ties the methods together: conninfo builds
// the connection settings from it, and stop removes it unless the server was attached. A detached
// server is no longer known to the object, so stop_detached finds its process again through the
// folder.
constexpr const char *PORT = "5432";   /* only names the socket file in the folder */
constexpr const char *FOLDER_PREFIX = "/tmp/zyn_pg_";

/* The server folder named by a state file; empty when there is no file or it names no
   folder of ours. */
std::string folder_in(const std::string &state_file)
{
    std::ifstream in(state_file);
    std::string dir;
    if (!std::getline(in, dir)) return "";
    // The folder read here is later removed recursively by stop_detached, so a damaged state file
    // must not lead elsewhere: /tmp/zyn_pg_Ab12Cd passes, while /tmp/zyn_pg_x/y, /home and an
    // empty line all give an empty result.
    if (dir.rfind(FOLDER_PREFIX, 0) != 0 || dir.find('/', std::strlen(FOLDER_PREFIX)) != std::string::npos ||
        dir.find("..") != std::string::npos)
        return "";
    return dir;
}

bool has_server(const fs::path &bin)
{
    std::error_code ec;
    return fs::exists(bin / "initdb", ec) && fs::exists(bin / "postgres", ec);
}

/* A process that is not our child is gone once it is a zombie: whoever adopted it reaps
   it in its own time. */
bool still_running(pid_t pid)
{
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name in parentheses may itself hold spaces or parentheses, so the state letter
    // is looked for after the last one: in "123 (postgres) Z 1" the parenthesis is at index 13 and
    // the state at 15. A line too short to hold a state counts as running.
    size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

}  // namespace

std::string PgServer::find_binaries()
{
    if (const char *env = std::getenv("ZYN_PG_BIN"); env != nullptr && has_server(env)) return env;
    std::error_code ec;
    std::string best;
    int best_version = -1;
    for (fs::directory_iterator it("/usr/lib/postgresql", ec), end; !ec && it != end; it.increment(ec)) {
        // Versions are compared as numbers, since as text "9" would sort after "16". A name that
        // is no number gives 0, which still beats the starting -1, so such a folder is taken when
        // nothing newer has both programs.
        int v = std::atoi(it->path().filename().c_str());
        if (v > best_version && has_server(it->path() / "bin")) {
            best_version = v;
            best = (it->path() / "bin").string();
        }
    }
    if (!best.empty()) return best;
    if (const char *path = std::getenv("PATH")) {
        std::string p = path;
        for (size_t from = 0; from <= p.size();) {
            size_t colon = p.find(':', from);
            std::string d = p.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
            if (!d.empty() && has_server(d)) return d;
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
    }
    return "";
}

bool PgServer::run_as_server_user(const char *const argv[], bool wait, pid_t *pid, std::string *why)
{
    uid_t uid = 0;
    gid_t gid = 0;
    bool drop = ::geteuid() == 0;
    if (drop) {
        struct passwd *pw = ::getpwnam("nobody");
        if (pw == nullptr) {
            *why = "this process is root and there is no user nobody to run the server as";
            return false;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    std::string log = dir_ + "/server.log";
    pid_t child = ::fork();
    if (child < 0) {
        *why = "fork failed";
        return false;
    }
    if (child == 0) {
        // Opened while the child still has the caller's rights, so under root the log starts out
        // owned by root. Appending lets the output of initdb and of the server follow each other
        // in one file.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::setsid();
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Failing any of the three ends the child with 126 rather than running the program
        // as root.
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
        ::execv(argv[0], const_cast<char *const *>(argv));
        ::_exit(127);
    }
    if (drop && ::chown(log.c_str(), uid, gid) != 0) { /* the child made it; nothing to do */ }
    if (pid != nullptr) *pid = child;
    // Without waiting, true means no more than that the fork worked. A program that could not be
    // executed shows up later, when start finds the child ended.
    if (!wait) return true;
    int st = 0;
    ::waitpid(child, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        *why = std::string(argv[0]) + " failed; see " + log;
        return false;
    }
    return true;
}

bool PgServer::start(std::string *why)
{
    bin_ = find_binaries();
    if (bin_.empty()) {
        *why = "the PostgreSQL server binaries (initdb, postgres) are not installed; install Debian's postgresql";
        return false;
    }
    std::string templ = std::string(FOLDER_PREFIX) + "XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
        *why = "cannot make a temporary folder";
        return false;
    }
    dir_ = templ;
    // mkdtemp makes the folder accessible to its owner alone, so under root it must change hands
    // before initdb, running as nobody, can create the data folder in it.
    if (::geteuid() == 0) {
        struct passwd *pw = ::getpwnam("nobody");
        if (pw == nullptr || ::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            *why = "cannot give the server's folder to user nobody";
            return false;
        }
    }
    std::string initdb = bin_ + "/initdb", postgres = bin_ + "/postgres", data = dir_ + "/data";
    const char *init_args[] = {initdb.c_str(), "-D", data.c_str(), "-U", "zyn", "-A", "trust", "-E", "UTF8",
                               "--locale=C", "--no-sync", nullptr};
    if (!run_as_server_user(init_args, true, nullptr, why)) return false;
    const char *run_args[] = {postgres.c_str(), "-D", data.c_str(), "-k", dir_.c_str(), "-p", PORT,
                              "-c", "listen_addresses=", "-c", "fsync=off", "-c", "max_connections=100", nullptr};
    if (!run_as_server_user(run_args, false, &pid_, why)) return false;
    std::string ci = conninfo();
    for (int tries = 0; tries < 300; ++tries) {
        if (PQping(ci.c_str()) == PQPING_OK) return true;
        int st = 0;
        // Notices a server that died early instead of pinging for the full 300 tries of 50 ms. The
        // child is reaped by this call, so pid_ is reset to keep stop from signalling a process id
        // that may since belong to another process.
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "the server stopped while starting; see " + dir_ + "/server.log";
            return false;
        }
        ::usleep(50000);
    }
    *why = "the server did not accept connections within 15 s";
    return false;
}

void PgServer::stop()
{
    if (attached_) {
        attached_ = false;
        dir_.clear();
        return;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGINT);   /* fast shutdown */
        int st = 0;
        // Waits up to 200 times 50 ms, 10 s. When the loop ends because the child was reaped, the
        // next waitpid has no child left and gives -1, not 0, so SIGKILL is sent just to a server
        // that is still running.
        for (int tries = 0; tries < 200 && ::waitpid(pid_, &st, WNOHANG) == 0; ++tries) ::usleep(50000);
        if (::waitpid(pid_, &st, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &st, 0);
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        dir_.clear();
    }
}

bool PgServer::detach(const std::string &state_file, std::string *why)
{
    std::string part = state_file + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << dir_ << "\n";
        if (!out.flush()) {
            *why = "cannot write " + part;
            return false;
        }
    }
    // The rename puts the complete file in place in one step, so a process reading the state file
    // never sees a half-written folder name. Until it succeeds this object keeps the server and
    // will still stop it.
    if (::rename(part.c_str(), state_file.c_str()) != 0) {
        *why = "cannot rename " + part + " to " + state_file;
        return false;
    }
    pid_ = -1;
    dir_.clear();
    return true;
}

bool PgServer::attach(const std::string &state_file)
{
    std::string dir = folder_in(state_file);
    if (dir.empty()) return false;
    // Set before the ping because conninfo builds the socket folder from dir_; cleared again on
    // failure so that stop does not remove a folder this object never took over.
    dir_ = dir;
    if (PQping(conninfo().c_str()) != PQPING_OK) {
        dir_.clear();
        return false;
    }
    attached_ = true;
    return true;
}

bool PgServer::stop_detached(const std::string &state_file, std::string *why)
{
    std::error_code ec;
    if (!fs::exists(state_file, ec)) return true;
    std::string dir = folder_in(state_file);
    if (dir.empty()) {
        *why = state_file + " names no server folder of the tests";
        return false;
    }
    /* postmaster.pid holds the server's process id and its data folder (which tells a
       live server from a stale file); the server is not our child, so it is watched
       until it is gone. */
    std::ifstream pidfile(dir + "/data/postmaster.pid");
    std::string pid_line, data_line;
    std::getline(pidfile, pid_line);
    std::getline(pidfile, data_line);
    long pid = std::atol(pid_line.c_str());
    // A missing or unreadable pid file gives 0, and kill with 0 would signal the caller's own
    // process group. The data folder must match too, as the id in a stale file may have been
    // reused by another process.
    if (pid > 1 && data_line == dir + "/data") {
        ::kill(pid_t(pid), SIGQUIT);   /* immediate shutdown: the data is thrown away */
        int tries = 0;
        for (; tries < 200 && still_running(pid_t(pid)); ++tries) ::usleep(20000);
        if (tries == 200) ::kill(pid_t(pid), SIGKILL);
    }
    fs::remove_all(dir, ec);
    fs::remove(state_file, ec);
    return true;
}

std::string PgServer::conninfo(const std::string &db) const
{
    return "host=" + dir_ + " port=" + PORT + " user=zyn dbname=" + db;
}

}  // namespace zyn::test
