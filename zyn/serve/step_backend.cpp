/*
** The backend that scores every request with the procedure step itself, in this process:
** the request's customers become a memory table, the step reads it together with the
** memory copies of the rules and hierarchy taken at load, and its OUT= is read back.
**
** The host keeps its settings, libraries, log sink and the module's context in process
** state, so steps run one at a time under one lock; the HTTP threads parse and write
** JSON around it. The requests that wait for the lock meanwhile are scored by one step
** together when it is free: a step costs the reading and indexing of the rules, and
** many baskets share that cost.
*/
#include <cmath>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <sstream>

#include "backend.h"
#include "cli/library_options.h"
#include "core/session.h"
#include "dataset/memory_engine.h"
#include "dataset/value_text.h"
#include "ranking.h"
#include "snapshot.h"

namespace zyn::serve {

namespace {

std::mutex &step_lock()
{
    static std::mutex m;
    return m;
}

constexpr const char *k_customer_var = "ZYN_CUST";
constexpr const char *k_item_var = "ITEM";
constexpr const char *k_time_var = "TIME";

/* Unregisters a memory library however the run ends. */
struct Registered {
    std::string folder;
    explicit Registered(std::shared_ptr<MemoryStore> store) : folder(register_memory_store(std::move(store))) {}
    ~Registered() { unregister_memory_store(folder); }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;
};

std::string quoted(const DatasetName &name)
{
    if (!name.is_path) return (name.library.empty() ? std::string() : name.library + ".") + name.member;
    std::string out = "'";
    for (char c : name.path) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

/* What a step of the server reads: the rules and hierarchy by name, or their copies. */
struct StepSources {
    std::string rules;
    std::vector<std::string> levels;
    std::string dimension;
};

std::string step_program(const ServeOptions &o, const StepSources &src, bool no_rhs, bool sequence,
                         const std::string &data, const std::string &out)
{
    std::ostringstream p;
    p << "proc cartrec data=" << data << " out=" << out << (no_rhs ? " no_rhs" : "") << (o.norm ? " norm" : "")
      << ";\n  customer " << k_customer_var << ";\n  target " << k_item_var << ";\n  rules data=" << src.rules
      << ";\n";
    if (sequence) {
        p << "  sequence " << k_time_var;
        if (!o.same.empty()) p << " same=" << o.same;
        if (!o.window.empty()) p << " window=" << o.window;
        p << ";\n";
    }
    if (!src.levels.empty()) {
        p << "  hierarchy data=";
        for (const std::string &l : src.levels) p << l << " ";
        p << ";\n";
    }
    if (!src.dimension.empty())
        p << "  dimension data=" << src.dimension << " child=" << o.dimension_child << " parent=" << o.dimension_parent
          << ";\n";
    p << "run;\n";
    return p.str();
}

MemoryColumn &new_column(MemoryTable &t, const char *name, ValueKind kind)
{
    t.columns.emplace_back();
    MemoryColumn &c = t.columns.back();
    c.var.name = name;
    c.var.kind = kind;
    c.var.length = 8;
    c.var.text_width = NUMERIC_TEXT_WIDTH;
    return c;
}

/* The customers as DATA=: customer numbers 1, 2, ... in request order, one row per item. */
std::shared_ptr<MemoryTable> baskets_table(const std::vector<const Customer *> &customers, bool sequence)
{
    auto t = std::make_shared<MemoryTable>();
    new_column(*t, k_customer_var, ValueKind::integer);
    new_column(*t, k_item_var, ValueKind::string);
    if (sequence) new_column(*t, k_time_var, ValueKind::number);
    MemoryColumn &cust = t->columns[0], &item = t->columns[1];
    size_t longest = 1;
    for (size_t c = 0; c < customers.size(); ++c) {
        const Customer &k = *customers[c];
        for (size_t i = 0; i < k.items.size(); ++i) {
            cust.numbers.push_back(double(c + 1));
            const std::string &s = k.items[i];
            if (s.empty()) {
                item.codes.push_back(MEMORY_MISSING);
            } else {
                if (!item.add_value(s.data(), s.size())) throw std::runtime_error("the request has too many item texts");
                item.codes.push_back(uint32_t(item.starts.size() - 2));
            }
            longest = std::max(longest, s.size());
            if (sequence) t->columns[2].numbers.push_back(k.times[i]);
            ++t->rows;
        }
    }
    item.var.length = int32_t(std::min<size_t>(longest, INT32_MAX));
    item.var.text_width = std::min<int32_t>(item.var.length, MAX_TEXT_WIDTH);
    item.finish();
    return t;
}

/* A rule set of this backend: the copies of the data sets in a memory library of their
   own, and the two programs that score a request against them. */
class StepRuleSet final : public RuleSet {
public:
    StepRuleSet(std::shared_ptr<MemoryStore> store, std::string module, RuleSetInfo info, RankingTables ranking,
                RankBy by, std::string score_program, std::string recommend_program)
        : store_(std::move(store)), registered_(store_), module_(std::move(module)), info_(info),
          ranking_(std::move(ranking)), by_(by), score_program_(std::move(score_program)),
          recommend_program_(std::move(recommend_program))
    {
    }

    const RuleSetInfo &info() const override { return info_; }

    ScoreAnswer score(const std::vector<Customer> &customers) const override
    {
        return run(customers, false);
    }

    RecommendAnswer recommend(const std::vector<Customer> &customers, int top) const override
    {
        if (ranking_.layout == 2) throw std::invalid_argument("the rules are itemsets: they have no right side to recommend");
        ScoreAnswer rows = run(customers, true);
        RecommendAnswer out(customers.size());
        for (size_t c = 0; c < customers.size(); ++c)
            out[c] = rank_customer(ranking_, customers[c], rows[c], by_, top);
        return out;
    }

private:
    /* A request waiting for its rows. Requests that arrive while a step runs are scored
       together by the next step, so the cost of a step is shared among them. */
    struct Job {
        const std::vector<Customer> *customers;
        ScoreAnswer answer;
        std::exception_ptr error;
        bool done = false;
    };
    struct Pending {
        std::mutex lock;
        std::condition_variable finished;
        std::vector<Job *> jobs;
        bool running = false;   /* a request is running a step for the jobs it took */
    };

    /* The first request to find no step running takes every job waiting and runs them;
       the others wait for their job to be done, or for their turn to take the next. */
    ScoreAnswer run(const std::vector<Customer> &customers, bool no_rhs_program) const
    {
        if (customers.empty()) return ScoreAnswer();
        Job job{&customers, {}, nullptr, false};
        Pending &pending = pending_[no_rhs_program ? 1 : 0];
        std::unique_lock<std::mutex> g(pending.lock);
        pending.jobs.push_back(&job);
        while (!job.done) {
            if (pending.running) {
                pending.finished.wait(g);
                continue;
            }
            pending.running = true;
            std::vector<Job *> batch;
            batch.swap(pending.jobs);
            g.unlock();
            try {
                std::lock_guard<std::mutex> one_step(step_lock());
                run_batch(batch, no_rhs_program ? recommend_program_ : score_program_);
            } catch (...) {
                /* the jobs taken are answered, whatever failed, and the next waiter runs */
                for (Job *j : batch)
                    if (!j->error) j->error = std::current_exception();
            }
            g.lock();
            for (Job *j : batch) j->done = true;
            pending.running = false;
            pending.finished.notify_all();
        }
        if (job.error) std::rethrow_exception(job.error);
        return std::move(job.answer);
    }

    /* Scores the jobs in one step; when it fails, each job alone, so that one request's
       basket cannot fail another's. Called with the step lock held. */
    void run_batch(const std::vector<Job *> &batch, const std::string &program) const
    {
        std::vector<const Customer *> all;
        for (Job *j : batch)
            for (const Customer &c : *j->customers) all.push_back(&c);
        std::string failure;
        int code = 0;
        ScoreAnswer rows = run_step(all, program, &code, &failure);
        if (!failure.empty() && batch.size() > 1) {
            for (Job *j : batch) run_batch({j}, program);
            return;
        }
        size_t at = 0;
        for (Job *j : batch) {
            if (!failure.empty()) {
                /* 1008: an item of the basket the rules cannot take (a parent in the hierarchy) */
                j->error = code == 1008 ? std::make_exception_ptr(std::invalid_argument(failure))
                                        : std::make_exception_ptr(std::runtime_error(failure));
            } else {
                j->answer.assign(std::make_move_iterator(rows.begin() + long(at)),
                                 std::make_move_iterator(rows.begin() + long(at + j->customers->size())));
            }
            at += j->customers->size();
        }
    }

    /* One step over the customers; on failure *failure holds its log and *code its end code. */
    ScoreAnswer run_step(const std::vector<const Customer *> &customers, const std::string &program, int *code,
                         std::string *failure) const
    {
        ScoreAnswer answer(customers.size());
        auto request = std::make_shared<MemoryStore>();
        request->put("BASKETS", baskets_table(customers, info_.sequence));
        std::ostringstream log;
        {
            Registered req(request);
            Session session;
            session.set_log(&log);
            assign_library("RS", registered_.folder);
            assign_library("REQ", req.folder);
            session.set("THREADS", "1");
            session.load_module(module_);
            std::vector<StepResult> results = session.run_program(program);
            *code = results.empty() || session.had_program_errors() ? STEP_NOT_RUN : results.front().end_code;
            session.set_log(nullptr);
        }
        if (*code != 0 && *code != 4) {
            *failure = "the step ended with code " + std::to_string(*code) + ":\n" + log.str();
            return answer;
        }
        std::shared_ptr<const MemoryTable> out = request->get("OUT");
        if (!out) return answer;
        const MemoryColumn *cust = find_column(*out, k_customer_var), *rule = find_column(*out, "RULEID");
        if (cust == nullptr || rule == nullptr) {
            *failure = "the step wrote no RULEID";
            return answer;
        }
        for (int64_t r = 0; r < out->rows; ++r) {
            double c = cust->numbers[size_t(r)], id = rule->numbers[size_t(r)];
            if (!(c >= 1 && c <= double(customers.size())) || std::isnan(id)) continue;
            answer[size_t(c) - 1].push_back(id);
        }
        return answer;
    }

    std::shared_ptr<MemoryStore> store_;
    Registered registered_;
    std::string module_;
    RuleSetInfo info_;
    RankingTables ranking_;
    RankBy by_;
    std::string score_program_, recommend_program_;
    mutable Pending pending_[2];   /* [0] /score's program, [1] the NO_RHS program */
};

class StepBackend final : public Backend {
public:
    explicit StepBackend(std::string module) : module_(std::move(module)) {}

    std::shared_ptr<const RuleSet> load(const ServeOptions &o, std::string *log_text, LoadFailure *failure) override
    {
        std::lock_guard<std::mutex> one_step(step_lock());
        std::ostringstream log;
        auto fail = [&](int code, const std::string &why) -> std::shared_ptr<const RuleSet> {
            if (!why.empty()) log << "ERROR: " << why << "\n";
            failure->end_code = code;
            failure->log = log.str();
            *log_text = log.str();
            return nullptr;
        };
        Session session;
        session.set_log(&log);
        try {
            assign_libraries(session, o.libs);
            session.set("THREADS", "1");
            session.load_module(module_);
        } catch (const std::exception &e) {
            return fail(STEP_NOT_RUN, e.what());
        }

        /* The copies first; the step then checks the data sets by the names the user gave
           (its messages name them so), and once more the copies that will be served, in
           case a file changed between the two reads. */
        auto store = std::make_shared<MemoryStore>();
        RuleSetInfo info;
        std::string error;
        std::shared_ptr<const MemoryTable> rules = snapshot_dataset(o.rules, &info.source_mtime, &error);
        StepSources original{quoted(o.rules), {}, {}}, copies{"RS.RULES", {}, {}};
        std::vector<std::shared_ptr<const MemoryTable>> levels;
        std::shared_ptr<const MemoryTable> dimension;
        double ignored = 0;
        for (size_t k = 0; rules && k < o.hierarchy.size(); ++k) {
            levels.push_back(snapshot_dataset(o.hierarchy[k], &ignored, &error));
            if (!levels.back()) rules.reset();
            original.levels.push_back(quoted(o.hierarchy[k]));
            copies.levels.push_back("RS.H" + std::to_string(k + 1));
            if (levels.back()) store->put("H" + std::to_string(k + 1), levels.back());
        }
        if (rules && o.has_dimension) {
            dimension = snapshot_dataset(o.dimension, &ignored, &error);
            if (!dimension) rules.reset();
            original.dimension = quoted(o.dimension);
            copies.dimension = "RS.DIM";
            if (dimension) store->put("DIM", dimension);
        }
        info.layout = rules ? rules_layout(*rules) : 0;
        info.sequence = info.layout == 4;

        /* The step checks the rules and hierarchy with its own messages, on one basket. */
        Customer probe;
        probe.items = {"x"};
        probe.times = {0};
        auto check = std::make_shared<MemoryStore>();
        check->put("BASKETS", baskets_table({&probe}, info.sequence));
        int code = 0;
        const std::string check_program = step_program(o, original, o.no_rhs, info.sequence, "REQ.BASKETS", "REQ.OUT");
        {
            Registered chk(check);
            assign_library("REQ", chk.folder);
            std::vector<StepResult> results = session.run_program(check_program);
            code = results.empty() || session.had_program_errors() ? STEP_NOT_RUN : results.front().end_code;
        }
        session.set_log(nullptr);
        if (code != 0 && code != 4) {
            /* the messages' line numbers are those of the server's own step */
            log << "NOTE: zyn serve checked the rules with this step:\n";
            std::istringstream lines(check_program);
            for (std::string line; std::getline(lines, line);) log << "      " << line << "\n";
            return fail(code, "");
        }
        if (!rules) return fail(STEP_NOT_RUN, error);
        store->put("RULES", rules);
        {
            Registered chk(check), copy(store);
            assign_library("REQ", chk.folder);
            assign_library("RS", copy.folder);
            std::ostringstream again;
            session.set_log(&again);
            std::vector<StepResult> results =
                session.run_program(step_program(o, copies, o.no_rhs, info.sequence, "REQ.BASKETS", "REQ.OUT"));
            session.set_log(nullptr);
            code = results.empty() || session.had_program_errors() ? STEP_NOT_RUN : results.front().end_code;
            if (code != 0 && code != 4) {
                log << again.str();
                return fail(code, "the rules changed while they were read; the copy read first fails the check");
            }
        }
        info.rules = rules->rows;
        std::vector<const MemoryTable *> level_tables;
        for (const auto &l : levels) level_tables.push_back(l.get());
        RankingTables ranking = ranking_tables(*rules, level_tables, dimension.get(), o.dimension_child,
                                               o.dimension_parent, o.norm);
        *log_text = log.str();
        return std::make_shared<StepRuleSet>(
            store, module_, info, std::move(ranking), o.by,
            step_program(o, copies, o.no_rhs, info.sequence, "REQ.BASKETS", "REQ.OUT"),
            step_program(o, copies, true, info.sequence, "REQ.BASKETS", "REQ.OUT"));
    }

private:
    std::string module_;
};

}  // namespace

std::unique_ptr<Backend> make_step_backend(const std::string &module_path)
{
    return std::make_unique<StepBackend>(module_path);
}

}  // namespace zyn::serve
