/*
** The shared test fixture: a temporary WORK folder and a host session running programs
** through the module linked into the test (or the built library), plus a step context
** in which module routines can be called directly.
**
**   zyn::test::TestHost h;
**   h.write_file("rules.csv", "...");
**   auto r = h.run("proc cartrec data=trans out=scores; ... run;");
**   EXPECT_EQ(r.steps.at(0).end_code, 0);
**   EXPECT_NE(r.log.find("NOTE:"), std::string::npos);
**
**   int code = h.run_in_step([&] { end_run(1012); });    // 1012
*/
#ifndef TESTS_SUPPORT_TEST_HOST_H
#define TESTS_SUPPORT_TEST_HOST_H

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zyn/session/session.h"
#include "abi/host_api.h"

namespace zyn::test {

/* Host settings for a run, NAME -> VALUE (FAILALLOC, BLOCKMAX, MEMAVAIL_KB, DEBUG ...). */
using Settings = std::map<std::string, std::string>;

struct RunResult {
    std::vector<StepResult> steps;
    std::string log;
    int exit_status = 0;           /* what zyn would exit with              */
};

class TestHost {
public:
    TestHost();                    /* creates the temporary WORK folder     */
    ~TestHost();                   /* removes it                            */
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;

    const std::filesystem::path &dir() const { return dir_; }
    std::string path(const std::string &name) const;
    void write_file(const std::string &name, const std::string &text) const;
    std::string read_file(const std::string &name) const;
    bool file_exists(const std::string &name) const;

    /* Another library for the following runs (WORK is always the temporary folder). */
    void add_library(const std::string &name, const std::string &folder);

    /* Runs a program through the module linked into the test. */
    RunResult run(const std::string &program, const Settings &settings = {});
    /* Runs a program through the built libzyncartr.so, loaded as zyn loads it. */
    RunResult run_with_library(const std::string &program, const Settings &settings = {});

    /* Runs body as module code inside a step (see Session::run_in_step); `program`
       gives the step's statements. Returns the end code, or -1 when body returned.
       The log of the step is in log() afterwards. */
    int run_in_step(const std::function<void()> &body, const Settings &settings = {},
                    const std::string &program = "");

    /* The log of the last run or run_in_step. */
    const std::string &log() const { return log_; }

private:
    void prepare(Session &s, const Settings &settings, std::ostream &log);

    std::filesystem::path dir_;
    std::map<std::string, std::string> libraries_;
    std::string log_;
};

/* The same as a GoogleTest fixture: TEST_F(HostTest, ...) { host.run(...); }. */
class HostTest : public ::testing::Test {
protected:
    TestHost host;
};

/* The routine table the host hands to modules, for replacing one routine in a test. */
host_services &test_services();

/* Replaces routines of the table for a scope and puts the whole table back after:
   ScopedServices s; s->parse_run = fake_parse_run; */
class ScopedServices {
public:
    ScopedServices();
    ~ScopedServices();
    ScopedServices(const ScopedServices &) = delete;
    ScopedServices &operator=(const ScopedServices &) = delete;
    host_services *operator->() { return &test_services(); }

private:
    host_services saved_;
};

/* The path of the built module library. */
std::string module_library_path();

/* Runs the built zyn program with `args` (a shell command line) and gives its exit
   status (-1 when it did not exit) and its standard output and error together;
   `shell_before` is shell text written before the command (a subshell with limits). */
struct CommandOutcome {
    int status;
    std::string output;
};
CommandOutcome run_zyn_program(const std::string &args, const std::string &shell_before = "");

}  // namespace zyn::test

#endif
