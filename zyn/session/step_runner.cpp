/*
** The step runner. A program is split into steps; each step gets a fresh task
** environment and pools, the parser is given its statements, and the module's
** proc_main runs inside a guard: proc_end jumps back there with the end code. Then the
** step's data sets are committed (end code 0 or 4) or discarded, every pool of the step
** is released and a note tells the end code; the texts of the step's statuses go with
** it. A step that an embedding program stops (stop_signals.h) commits nothing and is
** the last one run.
*/
#include <stdexcept>

#include "../../abi/end_codes.h"
#include "../dataset/dataset.h"
#include "../parser/suggestions.h"
#include "../core/host_core.h"
#include "../core/module_guard.h"
#include "../core/progress.h"
#include "session_impl.h"
#include "../core/step_context.h"
#include "../core/stop_signals.h"

namespace zyn {

namespace {

constexpr int32_t k_returned_without_end = END_HOST_FAILED;
/* A step whose outputs could not be kept did not succeed, whatever it ended with. */
constexpr int32_t k_outputs_lost = END_HOST_FAILED;
/* The module ends a step whose statements failed to parse with END_STATEMENTS; when a
   database could not be reached, the statements are not what failed, but a service. */
constexpr int32_t k_statements_in_error = END_STATEMENTS;
constexpr int32_t k_database_unreachable = END_HOST_FAILED;
/* A step that failed because a service of the host could not allocate memory ends as a
   module's own failed allocation does. */
constexpr int32_t k_no_memory = END_NO_MEMORY;

void call_proc_main(void *arg) { (*static_cast<proc_main_fn *>(arg))(); }

void call_body(void *arg) { (*static_cast<const std::function<void()> *>(arg))(); }

bool commits(int32_t code) { return code == 0 || code == 4; }

/* The end code as the host's own record of the step settles it: a host service that ran
   out of memory, or a database that could not be reached, is what failed. */
int32_t settled_code(int32_t code, bool memory_exhausted)
{
    if (memory_exhausted && !commits(code)) return k_no_memory;
    if (code == k_statements_in_error && step_unreachable_databases() > 0) return k_database_unreachable;
    return code;
}

/* The parser sees the step's statements while the step runs, and nothing after. */
struct StatementsScope {
    explicit StatementsScope(const StepText *step) { set_step_statements(step); }
    ~StatementsScope() { set_step_statements(nullptr); }
};

/* The progress line lives while the procedure runs. */
struct ProgressScope {
    ProgressScope() { progress_step_begin(); }
    ~ProgressScope() { progress_step_end(); }
};

/* Ends the step's data sets once; a step left by an exception discards them. */
class DatasetsScope {
public:
    ~DatasetsScope()
    {
        if (!done_) finish(false);
    }
    /* False when the outputs could not be put in place (the reason is in the log). */
    bool finish(bool commit)
    {
        done_ = true;
        try {
            return end_step_datasets(commit);
        } catch (const std::exception &e) {
            log_line(Level::error, e.what());
            return false;
        }
    }

private:
    bool done_ = false;
};

}  // namespace

StepResult Session::Impl::run_step(const StepText &step)
{
    StepResult result{step.procedure, 0};
    if (proc_main == nullptr) {
        log_line(Level::error, "No procedure module is loaded; the " + step.procedure + " step was not run.");
        result.end_code = STEP_NOT_RUN;
        return result;
    }
    if (step.procedure != MODULE_PROCEDURE) {
        log_line(Level::error, "line " + std::to_string(step.first_line) + ", column " +
                                   std::to_string(step.first_column) + ": Procedure " + step.procedure + " not found.");
        std::string near = parser::nearest_word(step.procedure, {MODULE_PROCEDURE});
        log_line(Level::note, step.procedure + " is not a procedure of the loaded module" +
                                  (near.empty() ? std::string("; its procedure is ") + MODULE_PROCEDURE + "."
                                                : "; did you mean " + near + "?"));
        result.end_code = STEP_NOT_RUN;
        return result;
    }
    int32_t code = 0;
    {
        StepStatuses statuses;   /* declared first: the texts outlive the commit's messages */
        StepContext context(ctx);
        DatasetsScope datasets;
        {
            StatementsScope statements(&step);
            ProgressScope progress;
            proc_main_fn entry = proc_main;
            take_memory_exhausted();
            if (!run_guarded(call_proc_main, &entry, &code)) {
                log_line(Level::error, "The procedure returned without an end code.");
                code = k_returned_without_end;
            }
        }
        code = settled_code(code, take_memory_exhausted());
        bool commit = commits(code);
        if (commit && poll_stop(true)) {
            /* told to stop after the module's last row: nothing is put in place */
            log_line(Level::error, k_stopped_text);
            commit = false;
            code = k_outputs_lost;
        }
        if (!datasets.finish(commit) && commit) code = k_outputs_lost;
    }
    result.end_code = code;
    log_line(Level::note, step.procedure + " ended with code " + std::to_string(code) + ".");
    return result;
}

namespace {

/* Editors on some systems start a UTF-8 file with a byte order mark; it is not text. */
std::string_view without_byte_order_mark(std::string_view program)
{
    if (program.substr(0, 3) == "\xEF\xBB\xBF") program.remove_prefix(3);
    return program;
}

/* "line L, column C" of a byte of the program. */
std::string position_of(std::string_view program, size_t at)
{
    size_t line = 1, start = 0;
    for (size_t i = 0; i < at; ++i)
        if (program[i] == '\n') {
            ++line;
            start = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - start + 1);
}

}  // namespace

std::vector<StepResult> Session::run_program(const std::string &whole_program)
{
    for (const std::string &w : impl_->setting_warnings) log_line(Level::warning, w);
    impl_->setting_warnings.clear();
    std::vector<StepResult> results;
    std::string_view program = without_byte_order_mark(whole_program);
    if (size_t nul = program.find('\0'); nul != std::string_view::npos) {
        /* A NUL is no character of any statement: the file is binary or damaged, and
           what follows it would otherwise be read as statements. */
        log_line(Level::error, "The program holds a NUL byte at " + position_of(program, nul) +
                                   "; a program is text. No step was run.");
        impl_->program_errors = true;
        return results;
    }
    std::vector<std::string> errors;
    std::vector<StepText> steps;
    try {
        steps = split_steps(std::string(program), &errors);
    } catch (const std::exception &e) {
        errors.push_back(e.what());
    }
    for (const std::string &e : errors) {
        log_line(Level::error, e);
        impl_->program_errors = true;
    }
    for (const StepText &step : steps) {
        if (poll_stop(true)) break;   /* an embedding program said stop: no further step */
        results.push_back(impl_->run_step(step));
    }
    return results;
}

int Session::run_in_step(const std::function<void()> &body, const std::string &program)
{
    std::vector<StepText> steps;
    if (!program.empty()) {
        std::vector<std::string> errors;
        steps = split_steps(program, &errors);
        for (const std::string &e : errors) log_line(Level::error, e);
    }
    int32_t code = 0;
    bool ended = false;
    {
        StepStatuses statuses;
        StepContext context(impl_->ctx);
        DatasetsScope datasets;
        {
            StatementsScope statements(steps.empty() ? nullptr : &steps.front());
            take_memory_exhausted();
            ended = run_guarded(call_body, const_cast<std::function<void()> *>(&body), &code);
        }
        if (ended) code = settled_code(code, take_memory_exhausted());
        datasets.finish(!ended || commits(code));
    }
    return ended ? code : -1;
}

}  // namespace zyn
