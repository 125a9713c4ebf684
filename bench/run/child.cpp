/*
** Child processes of bench_run.
*/
#include "child.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace {

// Runs a program and reports its exit code, wall time and peak memory. run_child starts bench_run
// again as a measuring process; there measure_child starts the program, polls it until it ends and
// writes one line to a report file, which run_child reads back along with the captured output.
// That line carries the figures between the two processes, so writer and reader must agree on the
// order of its fields. The text helpers load a file, cut out its last lines or split a result line
// into fields.
std::string self_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot find bench_run's own path");
    // readlink adds no terminating null, so the string is built from the returned length.
    return std::string(buf, (size_t)n);
}

/* Pss of a process and, recursively, of its children, in kB (0 for one that is gone). */
long tree_pss_kb(pid_t pid)
{
    long kb = 0;
    std::ifstream roll("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; roll >> key;) {
        long v = 0;
        if (key == "Pss:" && roll >> v) {
            kb = v;
            break;
        }
        roll.ignore(1 << 20, '\n');
    }
    // For a process that has ended, neither file yields anything to read, and it adds 0.
    std::ifstream kids("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t k; kids >> k;) kb += tree_pss_kb(k);
    return kb;
}

}  // namespace

// A file that cannot be opened gives an empty string; run_child relies on this when no report was
// written.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tail_lines(const std::string &text, int n)
{
    size_t pos = text.size();
    while (n-- > 0 && pos > 0) {
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string::npos) return text;
    }
    return pos < text.size() ? text.substr(pos + 1) : text;
}

/*
** Peak memory. A child's ru_maxrss includes the high-water mark of the address space it
** had before exec, which after fork is a copy of bench_run's own. So bench_run runs
** itself again first (measure_child, a few MB at that point), and that process forks
** and execs the measured program and reports the program's own figures.
*/
ChildRun run_child(const std::vector<std::string> &argv, const std::string &log_path)
{
    ChildRun r;
    r.err_path = log_path;
    std::string out_path = log_path + ".out", report_path = log_path + ".rusage";
    std::vector<std::string> full{self_path(), std::string(kMeasureFlag), report_path};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char *> args;
    // The pointers refer into the strings of full, which must stay unchanged until execv.
    for (const auto &a : full) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // An old report would pass for this run's figures if the measuring process ended before
    // writing its own.
    std::remove(report_path.c_str());
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) throw std::runtime_error("waitpid failed");
    std::istringstream rep(read_text(report_path));
    // A report that breaks off may already have set exit_code to 0, so a failure in any field puts
    // it back to -1.
    if (!(rep >> r.exit_code >> r.peak_kb >> r.wall_s >> r.peak_pss_kb)) r.exit_code = -1;
    std::remove(report_path.c_str());
    r.out = read_text(out_path);
    std::remove(out_path.c_str());
    return r;
}

int measure_child(int argc, char **argv)
{
    if (argc < 4) return 2;
    const char *report = argv[2];
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) return 3;
    if (pid == 0) {
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    long peak_pss = 0;
    // Waiting with WNOHANG leaves room to sample memory while the program runs. In return the wall
    // time can include up to about one 3 ms pause after the program has ended.
    for (;;) {
        pid_t w = wait4(pid, &status, WNOHANG, &ru);
        if (w < 0) return 3;
        if (w == pid) break;
        peak_pss = std::max(peak_pss, tree_pss_kb(pid));
        usleep(3000);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    FILE *f = std::fopen(report, "w");
    if (!f) return 3;
    std::fprintf(f, "%d %ld %.6f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, ru.ru_maxrss, wall, peak_pss);
    std::fclose(f);
    return 0;
}

std::map<std::string, std::string> result_fields(const std::string &out)
{
    std::map<std::string, std::string> m;
    size_t at = out.rfind("RESULT ");
    if (at == std::string::npos) return m;
    // The 7 is the length of "RESULT ". With "RESULT rows=5" at position 0 the newline is at 13,
    // and 13 - 0 - 7 = 6 characters give "rows=5". Without a newline the count is huge and substr
    // stops at the end of the text.
    std::istringstream line(out.substr(at + 7, out.find('\n', at) - at - 7));
    std::string kv;
    while (line >> kv) {
        size_t eq = kv.find('=');
        if (eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return m;
}

}  // namespace bench
