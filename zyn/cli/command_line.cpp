/*
** The parse and the session of the command-line programs (see command_line.h).
*/
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <stdexcept>

#include "../session/session.h"
#include "library_options.h"

namespace zyn {

std::optional<int> parse_command_line(CLI::App &app, int argc, char **argv, const std::string &prefix,
                                      const std::string &help)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << prefix << e.what() << " (see " << help << ")\n";
        return k_usage_error;
    }
    return std::nullopt;
}

int run_in_session(const std::vector<std::string> &libs, const std::string &prefix,
                   const std::function<void(Session &)> &prepare, const std::function<int(Session &)> &work)
{
    try {
        Session session;
        if (prepare) prepare(session);
        assign_libraries(session, libs);
        return work(session);
    } catch (const std::exception &e) {
        std::cerr << prefix << e.what() << "\n";
        return k_usage_error;
    }
}

}  // namespace zyn
