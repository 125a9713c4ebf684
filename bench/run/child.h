/*
** Running one measured program: fork and exec, standard output and error to files,
** wall time around the wait, peak resident memory from the child's own resource usage.
*/
#ifndef BENCH_RUN_CHILD_H
#define BENCH_RUN_CHILD_H

#include <map>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
    int exit_code = -1;        /* -1: did not exit normally             */
    double wall_s = 0;
    long peak_kb = 0;          /* ru_maxrss of the child                */
    long peak_pss_kb = 0;      /* highest sum of the proportional set sizes of the child
                                  and its own children, sampled every few ms (workers
                                  that share pages count them once between them) */
    std::string out;           /* its standard output                   */
    std::string err_path;      /* where its standard error went         */
};

ChildRun run_child(const std::vector<std::string> &argv, const std::string &log_path);

/* bench_run started with this first argument: run_child's measuring process
   (kMeasureFlag report_path program args...). */
inline constexpr const char *kMeasureFlag = "--measure-child";
int measure_child(int argc, char **argv);

/* The key=value pairs of the line starting with "RESULT " in a program's output. */
std::map<std::string, std::string> result_fields(const std::string &out);

std::string read_text(const std::string &path);
std::string tail_lines(const std::string &text, int n);

}  // namespace bench

#endif
