/*
** Loading a rule set (see loaded_rules.h): a CARTREC statement is written from the
** options, with an empty DATA= of the right variables held in memory, and run in a
** session of its own through the module's prepare entry, which reads and checks
** everything the step would and builds the index. The step's pools are then kept by
** the rule set instead of being released, and the module stays mapped while the set
** lives.
*/
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "../core/pools.h"
#include "../session/session.h"
#include "../dataset/dataset.h"
#include "../dataset/memory/memory_engine.h"
#include "../dataset/value_text.h"
#include "loaded_impl.h"

namespace zyn {

namespace {

/* The library of the empty DATA= and OUT= of a load, and their variables. */
constexpr const char *k_library = "ZLOADED";
constexpr const char *k_customer = "_ZYNCUST";
constexpr const char *k_item = "_ZYNITEM";
constexpr const char *k_time = "_ZYNTIME";

const std::regex &name_pattern()
{
    static const std::regex re("^[A-Za-z_][A-Za-z0-9_]{0,31}$");
    return re;
}

/* A data set name as a statement may hold it: NAME, LIB.NAME, or a quoted path. Text
   that is neither is refused: it would be read as statements. */
std::string dataset_text(const std::string &what, const std::string &name)
{
    static const std::regex two("^[A-Za-z_][A-Za-z0-9_]{0,31}(\\.[A-Za-z_][A-Za-z0-9_]{0,31})?$");
    if (std::regex_match(name, two)) return name;
    if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') && name.back() == name.front() &&
        name.find(name.front(), 1) == name.size() - 1 && name.find_first_of("\n\r;") == std::string::npos)
        return name;
    throw std::invalid_argument(what + ": '" + name + "' is neither a data set name (lib.member) nor a quoted path");
}

std::string variable_text(const std::string &what, const std::string &name)
{
    if (!std::regex_match(name, name_pattern()))
        throw std::invalid_argument(what + ": '" + name + "' is not a variable name");
    return name;
}

template <class Int>
std::string number_option(const char *name, const std::optional<Int> &v)
{
    return v ? std::string(" ") + name + "=" + std::to_string(*v) : std::string();
}

std::string program_of(const LoadOptions &o)
{
    std::string p = std::string("proc cartrec data=") + k_library + ".tx out=" + k_library + ".out";
    if (o.norm) p += " norm";
    if (o.no_rhs) p += " no_rhs";
    if (o.include_all) p += " include all_cust";
    if (o.rank) p += " top=all";
    p += number_option("minsz", o.min_size) + number_option("maxsz", o.max_size) + ";\n";
    p += std::string("  id ") + k_customer + ";\n  target " + k_item + ";\n";
    p += "  rules data=" + dataset_text("rules", o.rules) + number_option("numrules", o.num_rules) + ";\n";
    if (o.timed) p += std::string("  sequence ") + k_time + number_option("same", o.same) + number_option("window", o.window) + ";\n";
    if (!o.hierarchy.empty()) {
        p += "  hierarchy data=";
        for (const std::string &h : o.hierarchy) p += " " + dataset_text("hierarchy", h);
        p += ";\n";
    } else if (!o.dimension.empty()) {
        p += "  dimension data=" + dataset_text("dimension", o.dimension) + " child=" +
             variable_text("dimension child", o.dimension_child) + " parent=" +
             variable_text("dimension parent", o.dimension_parent);
        if (!o.dimension_level.empty()) p += " level=" + variable_text("dimension level", o.dimension_level);
        p += ";\n";
    }
    return p + "run;\n";
}

MemoryColumn &add_column(MemoryTable &t, const char *name, ValueKind kind)
{
    t.columns.emplace_back();
    MemoryColumn &c = t.columns.back();
    c.var.name = name;
    c.var.kind = kind;
    c.var.length = kind_is_numeric(kind) ? 8 : 1;
    c.var.text_width = kind_is_numeric(kind) ? NUMERIC_TEXT_WIDTH : 1;
    return c;
}

/* DATA= of a load: the variables of the statement, no observation. */
std::shared_ptr<MemoryTable> empty_transactions(bool timed, bool numeric_items)
{
    auto t = std::make_shared<MemoryTable>();
    add_column(*t, k_customer, ValueKind::integer);
    if (numeric_items)
        add_column(*t, k_item, ValueKind::number);
    else
        add_column(*t, k_item, ValueKind::string).finish();
    if (timed) add_column(*t, k_time, ValueKind::number);
    return t;
}

std::string default_module_path()
{
    if (const char *env = std::getenv("ZYN_MODULE"); env != nullptr && *env != 0) return env;
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string folder = n > 0 ? std::string(buf, size_t(n)) : std::string();
    folder = folder.substr(0, folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/'));
    return (folder.empty() ? std::string(".") : folder) + "/libzyncartr.so";
}

/* The log of a load without the note its own empty OUT= draws at the end of the step:
   that data set is the load's, never the caller's. */
std::string without_own_output_note(const std::string &log)
{
    const std::string own = std::string("NOTE: Data set ") + k_library + ".";
    std::string kept;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        if (log.compare(at, own.size(), own) != 0) kept.append(log, at, end - at);
        at = end;
    }
    return kept;
}

/* Unregisters the memory libraries of a load however it ends. */
struct Registrations {
    std::vector<std::string> folders;
    ~Registrations()
    {
        for (const std::string &f : folders) unregister_memory_store(f);
    }
};

struct Prepared {
    loaded_set *set = nullptr;
    std::shared_ptr<void> pools;
    const loaded_entries *entries = nullptr;
};

}  // namespace

LoadError::LoadError(int code, std::string lines)
    : std::runtime_error("the rules could not be loaded (end code " + std::to_string(code) + ")"),
      end_code(code), log(std::move(lines))
{
}

LoadedWork::~LoadedWork() { std::free(memory); }

LoadedRules::Impl::~Impl()
{
    idle.clear();
    set = nullptr;
    pools.reset();
    if (library != nullptr) dlclose(library);
}

LoadedRules::LoadedRules(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoadedRules::~LoadedRules() = default;

std::shared_ptr<const LoadedRules> LoadedRules::load(const LoadOptions &options, std::string *log_out)
{
    if (options.rules.empty()) throw std::invalid_argument("rules: a RULES data set is needed");
    if (options.top && *options.top < 1) throw std::invalid_argument("top: a number above 0 is needed");
    if (options.by != "confidence" && options.by != "lift" && options.by != "support")
        throw std::invalid_argument("by: one of confidence, lift, support, not '" + options.by + "'");
    const std::string program = program_of(options);
    const std::string module = options.module_path.empty() ? default_module_path() : options.module_path;

    auto impl = std::make_unique<Impl>();
    impl->options = options;
    Prepared prepared;
    int code = -1;
    std::ostringstream log;
    {
        std::lock_guard<std::mutex> one_session(session_mutex());
        Registrations registered;
        Session session;
        session.set_log(&log);
        for (const auto &[lib, folder] : options.libraries) session.assign_library(lib, folder);
        if (!options.work.empty()) {
            auto store = std::make_shared<MemoryStore>();
            for (const auto &[name, table] : options.work) store->put(name, table);
            registered.folders.push_back(register_memory_store(store));
            zyn::assign_library(WORK_LIBRARY, registered.folders.back());
        }
        auto own = std::make_shared<MemoryStore>();
        own->put("TX", empty_transactions(options.timed, options.numeric_items));
        registered.folders.push_back(register_memory_store(own));
        zyn::assign_library(k_library, registered.folders.back());
        for (const auto &[name, value] : options.settings) session.set(name, value);
        session.load_module(module);
        prepared.entries = session.loaded_entries();
        if (prepared.entries == nullptr)
            throw std::runtime_error("module '" + module + "' offers no loaded rule set (an older module)");
        /* The module stays mapped while the set lives, whatever the session does. */
        impl->library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (impl->library == nullptr) throw std::runtime_error("cannot keep module '" + module + "' loaded");
        code = session.run_in_step(
            [&prepared] {
                prepared.set = prepared.entries->prepare();
                if (prepared.set != nullptr) prepared.pools = keep_all_pools();
            },
            program);
        session.set_log(nullptr);
    }
    if (code != -1) throw LoadError(code, without_own_output_note(log.str()));
    if (prepared.set == nullptr) throw std::runtime_error("module '" + module + "' refused the host's interface");
    if (log_out != nullptr) *log_out = without_own_output_note(log.str());

    impl->entries = prepared.entries;
    impl->set = prepared.set;
    impl->pools = std::move(prepared.pools);
    impl->entries->describe(impl->set, &impl->facts);
    impl->work_bytes = impl->entries->work_bytes(impl->set);
    /* One workspace now: a MAXSZ= whose baskets no memory can hold is refused here, as
       the step refuses it, not at the first basket. */
    try {
        impl->give_back(impl->borrow());
    } catch (const std::bad_alloc &) {
        throw LoadError(END_NO_MEMORY, "ERROR: Out of memory: the scoring workspace (" + std::to_string(impl->work_bytes) +
                                  " bytes) could not be allocated.\n");
    }
    return std::shared_ptr<const LoadedRules>(new LoadedRules(std::move(impl)));
}

int LoadedRules::format() const { return impl_->facts.format; }
int64_t LoadedRules::rule_count() const { return impl_->facts.rule_count; }
bool LoadedRules::timed() const { return impl_->facts.timed != 0; }
const LoadOptions &LoadedRules::options() const { return impl_->options; }
int64_t LoadedRules::work_bytes() const { return impl_->work_bytes; }

int default_score_threads()
{
    cpu_set_t mask;
    int n = 0;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) n = CPU_COUNT(&mask);
    if (n <= 0) n = int(std::thread::hardware_concurrency());
    return std::max(1, std::min(n, 16));
}

}  // namespace zyn
