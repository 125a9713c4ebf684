/*
** libFuzzer target for RULES data sets: every input becomes the CSV text of a RULES data
** set (its types inferred as for any CSV member) and is scored by a whole CARTREC step
** against a few small transactions. The first byte chooses the program: plain, NO_RHS
** with INCLUDE ALL_CUST, with a DIMENSION hierarchy, or with a SEQUENCE statement, so
** recognition, loading, the index and both scorers see what the input makes of them.
** Any end code is fine; a crash, a sanitizer report or a hang is a finding, and so is
** a run that is not repeatable (the same input scored twice must end with the same code,
** log and OUT= bytes: a difference is memory read before it was written, or state kept
** from one step to the next) or a step that fails without saying why in its log.
*/
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/session/session.h"
#include "abi/host_api.h"

extern "C" image_info *mcn_main(host_ctx *ctx, void *module_handle);

namespace {

zyn::Session *g_session = nullptr;
std::ostringstream *g_log = nullptr;
std::filesystem::path g_dir;

void *module_entry(host_ctx *ctx, void *handle) { return mcn_main(ctx, handle); }

/* What a run leaves: its end codes, its log and the bytes of OUT= (empty when none). */
struct Outcome {
    std::vector<int> codes;
    std::string log, out;
};

Outcome run_once(const char *program)
{
    Outcome o;
    std::error_code ec;
    std::filesystem::remove(g_dir / "scored.csv", ec);
    for (const zyn::StepResult &r : g_session->run_program(program)) o.codes.push_back(r.end_code);
    o.log = g_log->str();
    g_log->str("");
    std::ifstream in(g_dir / "scored.csv", std::ios::binary);
    o.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return o;
}

[[noreturn]] void finding(const char *what, const std::string &log)
{
    std::fprintf(stderr, "rules_fuzz: %s\n--- log ---\n%s\n", what, log.c_str());
    std::abort();
}

const char *const k_programs[] = {
    "proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;",
    "proc cartrec data=tx out=scored no_rhs include all_cust; id cust; target item; rules data=rules numrules=50; run;",
    ("proc cartrec data=tx out=scored maxsz=4; id cust; target item; rules data=rules; "
     "dimension data=dim child=child parent=parent; run;"),
    "proc cartrec data=tx out=scored no_rhs; id cust; target item; rules data=rules; sequence t same=1 window=5; run;",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    namespace fs = std::filesystem;
    g_dir = fs::temp_directory_path() / ("zyn-rules-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(g_dir, ec); });  /* no folder left per run */
    std::ofstream(g_dir / "tx.csv") << "cust,item,t\n1,A,1\n1,B,2\n1,101,3\n2,B,1\n2,C,1700000000000\n"
                                       "3,X,2\n3,A,4\n3,A,5\n1,C,6\n";
    std::ofstream(g_dir / "dim.csv") << "child,parent\nA,P\nB,P\nP,G\nC,\nG,G\n";
    g_log = new std::ostringstream;
    g_session = new zyn::Session;
    g_session->set_log(g_log);
    g_session->assign_library("WORK", g_dir.string());
    g_session->use_module(&module_entry);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const char *program = k_programs[data[0] % (sizeof k_programs / sizeof k_programs[0])];
    {
        std::ofstream rules(g_dir / "rules.csv", std::ios::binary | std::ios::trunc);
        rules.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    Outcome a = run_once(program), b = run_once(program);
    if (a.codes != b.codes) finding("the same input ended with another code the second time", a.log + b.log);
    if (a.log != b.log) finding("the same input wrote another log the second time", a.log + "--- second ---\n" + b.log);
    if (a.out != b.out) finding("the same input wrote other OUT= bytes the second time", a.log);
    for (int code : a.codes)
        if (code != 0 && a.log.empty()) finding("a step failed without a line in its log", a.log);
    return 0;
}
