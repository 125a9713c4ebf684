/*
** The host's statement parser on whole steps: a step with every statement and option
** (data sets opened, variables resolved), the same without its data sets (the parse
** alone), and a step full of syntax errors that the repair mends. Each iteration is one
** host step with build_grammar and parse_run, as a run does it.
*/
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "zyn/session/session.h"
#include "zyn/parser/parser.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/syntax/statements.h"

// Measures how long one statement text takes to go through the host's parser. A single Host per
// benchmark owns a scratch folder with small CSV files and a session whose WORK library points
// there. The shared driver parses once before timing to compare the outcome with the expected one,
// then repeats the same parse in the timed loop. Step, grammar and parse context are set up anew
// for a parse and detached before it returns, so no iteration builds on the one before.
extern "C" image_info *mcn_main(host_ctx *ctx, void *module_handle);

namespace {

void *module_entry(host_ctx *ctx, void *handle) { return mcn_main(ctx, handle); }

// The names after data= and the variables listed must match the CSV files and headers that Host
// writes, or this text would not parse as the success the benchmark expects.
const char *k_full =
    "cartrec data=tx out=scored minsz=2 maxsz=50 norm normlen=0 no_rhs include all_cust;\n"
    "  customer cust store / nomiss;\n  target item / nomiss;\n"
    "  rules data=rules item_prfx='I_' rule=rule itemsep=',' rulesep='==>' rule_id=ruleid numrules=10 sortby conf;\n"
    "  sequence t same=1 window=5.5;\n  dimension data=dim child=child parent=parent level=level;\n"
    "  hierarchy data=dim(obs=1) dim (keep=child parent);\n";

const char *k_no_data_sets =
    "cartrec minsz=2 maxsz=50 norm normlen=0 no_rhs include all_cust;\n"
    "  customer cust store x1-x9 a--b c-numeric-d e: _all_ / nomiss;\n  target item / nomiss;\n"
    "  rules item_prfx='I_' rule=rule itemsep=',' rulesep='==>' rule_id=ruleid numrules=10 sortby conf;\n"
    "  sequence t same='01jan2020'd window='10:30't;\n";

// Must end with the failed flag set even though parsing goes on: "minsz 2" lacks its equals sign,
// for instance, and "targt" is a misspelt statement.
const char *k_broken =
    "cartrec minsz 2 maxsz=2.5 include=all_cust out=;\n  id cust - ) store;\n  target item / nomis;\n"
    "  rules itemsep=',' sortby=conf;\n  dimension child=child;\n  hierarchy h1 h2;\n  targt x y;\n";

class Host {
public:
    Host()
    {
        namespace fs = std::filesystem;
        // The process id keeps two benchmark processes running at once out of each other's folder.
        dir_ = fs::temp_directory_path() / ("zyn-parser-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "tx.csv") << "cust,store,item,qty,t\na,n,apple,1,10\n";
        std::ofstream(dir_ / "rules.csv") << "rule,ruleid\nA==>B,1\n";
        std::ofstream(dir_ / "dim.csv") << "child,parent,level\napple,fruit,1\n";
        session_.set_log(&log_);
        session_.assign_library("WORK", dir_.string());
        session_.use_module(&module_entry);
    }
    ~Host()
    {
        // The error_code overload reports a failed removal through ec, so the destructor does not
        // throw.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    bool parse(const char *text)
    {
        zyn::StepText step;
        step.procedure = "CARTREC";
        step.text = text;
        bool failed = false;
        session_.run_in_step([&] {
            zyn::set_step_statements(&step);
            grammar_descriptor *gd = build_grammar();
            parse_context pc{};
            pc.name_callback = name_part_callback;
            g_host->step->parse = &pc;
            hs()->parse_run(gd, &pc, 0, 0, 0, 0);
            // Copied out while pc still exists, since pc ends with this lambda; the two resets
            // below likewise drop pointers to locals.
            failed = pc.failed != 0;
            g_host->step->parse = nullptr;
            zyn::set_step_statements(nullptr);
        });
        // Emptied after a parse so that messages do not pile up over the iterations.
        log_.str("");
        return failed;
    }

private:
    std::filesystem::path dir_;
    // Declared before session_, so it is destroyed after the session that was given its address.
    std::ostringstream log_;
    zyn::Session session_;
};

void run(benchmark::State &state, const char *text, bool expect_failed)
{
    Host host;
    // An unexpected outcome marks the benchmark as failed, and the timed loop then does not run.
    if (host.parse(text) != expect_failed) state.SkipWithError("unexpected parse result");
    for (auto _ : state) benchmark::DoNotOptimize(host.parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(std::strlen(text)));
}

void BM_ParseFullStep(benchmark::State &state) { run(state, k_full, false); }
void BM_ParseWithoutDataSets(benchmark::State &state) { run(state, k_no_data_sets, false); }
void BM_ParseAndRepair(benchmark::State &state) { run(state, k_broken, true); }

BENCHMARK(BM_ParseFullStep);
BENCHMARK(BM_ParseWithoutDataSets);
BENCHMARK(BM_ParseAndRepair);

}  // namespace

BENCHMARK_MAIN();
