/*
** The PostgreSQL server of a test run: `pg_fixture start FILE` starts one and leaves it
** running, its folder named in FILE; `pg_fixture stop FILE` stops it and removes it. The
** database tests attach to the server FILE names, so a run pays for one initdb.
** Without the server binaries, start says so and succeeds: the tests then skip.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "support/pg_server.h"

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
        std::fprintf(stderr, "usage: pg_fixture start|stop FILE\n");
        return 2;
    }
    const std::string state_file = argv[2];
    std::string why;
    if (std::strcmp(argv[1], "stop") == 0) {
        if (zyn::test::PgServer::stop_detached(state_file, &why)) return 0;
        std::fprintf(stderr, "pg_fixture: %s\n", why.c_str());
        return 1;
    }
    /* A server a crashed run left behind goes first. */
    if (!zyn::test::PgServer::stop_detached(state_file, &why)) {
        std::fprintf(stderr, "pg_fixture: %s\n", why.c_str());
        return 1;
    }
    if (zyn::test::PgServer::find_binaries().empty()) {
        std::printf("pg_fixture: no PostgreSQL server binaries; the PostgreSQL tests skip\n");
        return 0;
    }
    zyn::test::PgServer server;
    if (!server.start(&why) || !server.detach(state_file, &why)) {
        std::fprintf(stderr, "pg_fixture: %s\n", why.c_str());
        return 1;
    }
    std::printf("pg_fixture: server running, folder in %s\n", state_file.c_str());
    return 0;
}
