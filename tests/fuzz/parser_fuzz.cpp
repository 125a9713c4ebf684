/*
** libFuzzer target for the host's lexer and statement parser. Every input is parsed
** twice inside a host step with build_grammar()'s descriptor: once as the statements
** of one step (whatever the text is), and once per step that split_steps finds in it.
** The first byte chooses the trace switches and whether the module's name callback
** splits data set names. WORK holds a few small data sets, so that names, options and
** variable lists reach the data set layer. Besides a crash, a sanitizer report or a
** hang, a finding is a parse that is not repeatable: the same text parsed again must
** write the same log (a difference is memory read before it was written, or state kept
** from one parse to the next).
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zyn/session/session.h"
#include "zyn/parser/parser.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/syntax/statements.h"

extern "C" image_info *mcn_main(host_ctx *ctx, void *module_handle);

namespace {

zyn::Session *g_session = nullptr;
std::ostringstream *g_log = nullptr;

struct Parse {
    const zyn::StepText *step;
    int trace_mode;
    bool callback;
};

/* The module entry with the type the session calls it through. */
void *module_entry(host_ctx *ctx, void *handle) { return mcn_main(ctx, handle); }

/* Only plain values live in this frame: the procedure may end inside parse_run. */
void parse_once(const Parse &p)
{
    zyn::set_step_statements(p.step);
    grammar_descriptor *gd = build_grammar();
    parse_context pc{};
    if (p.callback) pc.name_callback = name_part_callback;
    g_host->step->parse = &pc;
    hs()->parse_run(gd, &pc, p.trace_mode, 0, 0, 0);
    g_host->step->parse = nullptr;
    zyn::set_step_statements(nullptr);
}

void run(const zyn::StepText &step, int trace_mode, bool callback)
{
    Parse p{&step, trace_mode, callback};
    g_session->run_in_step([&p] { parse_once(p); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("zyn-parser-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    static fs::path s_dir = dir;
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(s_dir, ec); });  /* no folder left per run */
    std::ofstream(dir / "tx.csv") << "cust,store,item,qty,t,x1,x2,x3,label\na,n,apple,1,10,1,2,3,l\n";
    std::ofstream(dir / "rules.csv") << "rule,ruleid,conf\nA==>B,1,50\n";
    std::ofstream(dir / "dim.csv") << "child,parent,level\napple,fruit,1\n";
    g_log = new std::ostringstream;
    g_session = new zyn::Session;
    g_session->set_log(g_log);
    g_session->assign_library("WORK", dir.string());
    g_session->use_module(&module_entry);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    int trace_mode = data[0] & 3;
    bool callback = (data[0] & 4) == 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    zyn::StepText whole;
    whole.procedure = "CARTREC";
    whole.text = text;
    run(whole, trace_mode, callback);
    std::string first = g_log->str();
    g_log->str("");
    run(whole, trace_mode, callback);
    if (g_log->str() != first) {
        std::fprintf(stderr, "parser_fuzz: the same text wrote another log the second time\n--- first ---\n%s"
                             "--- second ---\n%s\n", first.c_str(), g_log->str().c_str());
        std::abort();
    }

    std::vector<std::string> errors;
    for (const zyn::StepText &s : zyn::split_steps(text, &errors)) run(s, trace_mode, callback);

    g_log->str("");
    return 0;
}
