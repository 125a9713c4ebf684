/*
** The shared test fixture (see test_host.h).
*/
#include "test_host.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "zyn/session/services.h"
#include "zyncartr/host/run_end.h"

// Runs programs and module code against a temporary WORK folder and captures the log. Every run
// builds a fresh Session, which prepare gives the log stream, the libraries and the settings; the
// module entry declared here is then handed to it directly, or the built library is loaded
// instead. Files, added libraries and the last log stay in the TestHost between runs, while
// session state does not. Separate helpers swap entries of the host's routine table and run the
// zyn program through a shell.
extern "C" image_info *mcn_main(host_ctx *ctx, void *module_handle);

namespace zyn::test {

namespace {

std::filesystem::path make_temp_dir()
{
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        auto p = base / ("zyn-test-" + std::to_string(rd()));
        // create_directory gives false when the name already exists, so a folder of another test
        // process is not shared; a new random name is tried, up to 100 times.
        if (std::filesystem::create_directory(p)) return p;
    }
    throw std::runtime_error("cannot create a temporary folder");
}

}  // namespace

TestHost::TestHost() : dir_(make_temp_dir()) {}

TestHost::~TestHost()
{
    // With an error code remove_all reports failure without throwing, which would end the process
    // from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TestHost::path(const std::string &name) const { return (dir_ / name).string(); }

void TestHost::write_file(const std::string &name, const std::string &text) const
{
    auto p = dir_ / name;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string TestHost::read_file(const std::string &name) const
{
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + (dir_ / name).string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TestHost::file_exists(const std::string &name) const { return std::filesystem::exists(dir_ / name); }

// Takes effect at the next run, when prepare assigns the libraries to the new session. Giving a
// name again replaces its folder.
void TestHost::add_library(const std::string &name, const std::string &folder) { libraries_[name] = folder; }

void TestHost::prepare(Session &s, const Settings &settings, std::ostream &log)
{
    s.set_log(&log);
    s.assign_library("WORK", dir_.string());
    for (const auto &[name, folder] : libraries_) s.assign_library(name, folder);
    for (const auto &[name, value] : settings) s.set(name, value);
}

RunResult TestHost::run(const std::string &program, const Settings &settings)
{
    std::ostringstream log;
    RunResult r;
    {
        // The session lives in an inner block so that it is destroyed before the log is read:
        // whatever it writes while closing is still included, and the stream it points to outlives
        // it.
        Session s;
        prepare(s, settings, log);
        s.use_module(&mcn_main);
        r.steps = s.run_program(program);
        r.exit_status = s.had_program_errors() ? 2 : Session::exit_status(r.steps);
    }
    r.log = log_ = log.str();
    return r;
}

RunResult TestHost::run_with_library(const std::string &program, const Settings &settings)
{
    std::ostringstream log;
    RunResult r;
    {
        Session s;
        prepare(s, settings, log);
        s.load_module(module_library_path());
        r.steps = s.run_program(program);
        r.exit_status = s.had_program_errors() ? 2 : Session::exit_status(r.steps);
    }
    r.log = log_ = log.str();
    return r;
}

int TestHost::run_in_step(const std::function<void()> &body, const Settings &settings,
                          const std::string &program)
{
    std::ostringstream log;
    int code;
    {
        Session s;
        prepare(s, settings, log);
        s.use_module(&mcn_main);
        install_run_end(nullptr);   /* as proc_main: no end routine of an earlier run */
        code = s.run_in_step(body, program);
    }
    log_ = log.str();
    return code;
}

// A reference to the host's own table, not a copy, so an assignment through it changes what later
// calls through the table reach.
host_services &test_services() { return service_table(); }

ScopedServices::ScopedServices() : saved_(test_services()) {}

ScopedServices::~ScopedServices() { test_services() = saved_; }

std::string module_library_path() { return std::string(ZYN_BIN_DIR) + "/libzyncartr.so"; }

CommandOutcome run_zyn_program(const std::string &args, const std::string &shell_before)
{
    // The arguments are shell text, so a program with spaces or semicolons needs its own quotes.
    // The redirection comes last and applies to zyn, not to commands ended earlier in
    // shell_before.
    std::string cmd = shell_before + std::string(ZYN_BIN_DIR) + "/zyn " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

}  // namespace zyn::test
