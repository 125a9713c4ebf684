/*
** libFuzzer target for RULES data sets: every input becomes the CSV text of a RULES data
** set (its types inferred as for any CSV member) and is scored by a whole CARTREC step
** against a few small transactions. The first byte chooses the program: plain, NO_RHS
** with INCLUDE ALL_CUST, with a DIMENSION hierarchy, or with a SEQUENCE statement, so
** recognition, loading, the index and both scorers see what the input makes of them.
** Any end code is fine; a crash, a sanitizer report or a hang is the finding.
*/
#include <cstdlib>
#include <cstdint>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zyn/session/session.h"
#include "abi/host_api.h"

extern "C" image_info *mcn_main(host_ctx *ctx, void *module_handle);

namespace {

zyn::Session *g_session = nullptr;
std::ostringstream *g_log = nullptr;
std::filesystem::path g_dir;

void *module_entry(host_ctx *ctx, void *handle) { return mcn_main(ctx, handle); }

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
    g_session->run_program(program);
    g_log->str("");
    return 0;
}
