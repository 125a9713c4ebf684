/*
** A throwaway PostgreSQL server for tests and benchmarks: initdb in a temporary folder,
** the server listening only on a Unix socket in that folder, run as an unprivileged user
** when this process is root (the server refuses to run as root), stopped and removed at
** the end. A test run shares one: started and detached by the run's first test, attached
** to by the tests, stopped by its last. Needs the server binaries (Debian's postgresql
** package).
*/
#ifndef TESTS_SUPPORT_PG_SERVER_H
#define TESTS_SUPPORT_PG_SERVER_H

#include <string>
#include <sys/types.h>

namespace zyn::test {

class PgServer {
public:
    PgServer() = default;
    ~PgServer() { stop(); }
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    /* The folder of initdb and postgres, or empty when they are not installed
       (ZYN_PG_BIN, else the newest /usr/lib/postgresql/N/bin, else PATH). */
    static std::string find_binaries();

    /* Creates and starts the server; false with *why when it cannot. */
    bool start(std::string *why);
    void stop();

    /* Hands the running server over to `state_file` (its folder, one line): this object
       forgets it, and it runs on after this process ends, until stop_detached. */
    bool detach(const std::string &state_file, std::string *why);
    /* Uses the server a detach left in `state_file`; false when there is none or it does
       not answer. An attached server is not stopped by this object. */
    bool attach(const std::string &state_file);
    /* Stops the server a detach left in `state_file` and removes its folder and the file;
       true when there was none. */
    static bool stop_detached(const std::string &state_file, std::string *why);

    /* Connection settings of the server's superuser `zyn` for database `db`. */
    std::string conninfo(const std::string &db = "postgres") const;
    const std::string &folder() const { return dir_; }

private:
    bool run_as_server_user(const char *const argv[], bool wait, pid_t *pid, std::string *why);

    std::string bin_, dir_;
    pid_t pid_ = -1;
    bool attached_ = false;   /* another process started it and stops it */
};

}  // namespace zyn::test

#endif
