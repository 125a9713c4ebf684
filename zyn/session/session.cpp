/*
** A host session: binds the session's host_ctx for the module, loads or links the
** module and checks its image, and holds the settings and library assignments.
*/
#include <dlfcn.h>
#include <signal.h>

#include <filesystem>
#include <stdexcept>

#include "../dataset/dataset.h"
#include "../dataset/db_library.h"
#include "../parts/parts.h"
#include "../core/progress.h"
#include "../core/host_core.h"
#include "../core/text.h"
#include "services.h"
#include "setting_checks.h"
#include "session_impl.h"
#include "../core/step_context.h"

namespace zyn {

Session::Session() : impl_(std::make_unique<Impl>())
{
    /* A file-size limit would kill the process in the middle of a write, with no end
       line and a temporary left behind; ignored, the write fails with EFBIG and the step
       ends as any failed write does (1012, the old data set kept). A disposition the
       embedding program chose is left alone. */
    struct sigaction old {};
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
    clear_settings();
    clear_library_assignments();
    set_log_sink(nullptr);
    set_default_threads(1);
    allow_progress(false);
    init_host_ctx(impl_->ctx);
    bind_context(&impl_->ctx, &impl_->handle);
}

Session::~Session()
{
    bind_context(nullptr, nullptr);
    set_log_sink(nullptr);
    clear_settings();
    clear_library_assignments();
    if (impl_->library != nullptr) dlclose(impl_->library);
}

void Session::load_module(const std::string &path)
{
    void *entry = nullptr;
    void *lib = open_module_library(path, &entry);
    try {
        impl_->handle.library = lib;
        void *image = reinterpret_cast<linked_mcn_main_fn>(entry)(&impl_->ctx, &impl_->handle);
        impl_->proc_main = find_proc_main(image, "'" + path + "'");
        impl_->loaded = find_loaded_entries(image);
    } catch (...) {
        impl_->handle.library = nullptr;
        impl_->proc_main = nullptr;
        impl_->loaded = nullptr;
        dlclose(lib);
        throw;
    }
    if (impl_->library != nullptr) dlclose(impl_->library);
    impl_->library = lib;
}

/* Each entry is called through its own type: calling a function through a pointer of
   another type is undefined, even when both results are plain pointers. */
template <class Impl, class Entry>
static void use_linked_module(Impl &impl, Entry entry)
{
    if (entry == nullptr) throw std::runtime_error("no module entry given");
    impl.handle.library = nullptr;
    impl.proc_main = nullptr;
    const void *image = entry(&impl.ctx, &impl.handle);
    impl.proc_main = find_proc_main(image, "(linked in)");
    impl.loaded = find_loaded_entries(image);
}

void Session::use_module(mcn_main_fn entry) { use_linked_module(*impl_, entry); }

void Session::use_module(linked_mcn_main_fn entry) { use_linked_module(*impl_, entry); }

void Session::assign_library(const std::string &name, const std::string &folder)
{
    std::string upper = zyn::upper(name);
    if (auto database = zyn::database_assignment(upper, folder)) {
        zyn::assign_library(upper, *database);
        return;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw std::runtime_error("library " + upper + ": folder '" + zyn::mask_connection_text(folder) +
                                 "' does not exist");
    zyn::assign_library(upper, std::filesystem::absolute(folder, ec).string());
}

void Session::set(const std::string &name, const std::string &value)
{
    std::string warning = check_setting(name, value);
    if (!warning.empty()) impl_->setting_warnings.push_back(warning);
    set_setting(name, value);
}

void Session::set_log(std::ostream *out) { set_log_sink(out); }

bool Session::had_program_errors() const { return impl_->program_errors; }

const ::loaded_entries *Session::loaded_entries() const { return impl_->loaded; }

std::mutex &session_mutex()
{
    static std::mutex m;
    return m;
}

int Session::exit_status(const std::vector<StepResult> &results)
{
    int status = 0;
    for (const StepResult &r : results) {
        if (r.end_code == 0) continue;
        if (r.end_code == 4)
            status = std::max(status, 1);
        else
            status = 2;
    }
    return status;
}

}  // namespace zyn
