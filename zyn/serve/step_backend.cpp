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
#include "session/session.h"
#include "dataset/memory/memory_engine.h"
#include "dataset/value_text.h"
#include "rules_layout.h"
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

/* The step the server runs; `top` non-empty: TOP= (and BY=) for ranked items. */
std::string step_program(const ServeOptions &o, const StepSources &src, bool no_rhs, bool sequence,
                         const std::string &data, const std::string &out, const std::string &top = "")
{
    std::ostringstream p;
    p << "proc cartrec data=" << data << " out=" << out << (no_rhs ? " no_rhs" : "") << (o.norm ? " norm" : "");
    if (!top.empty()) p << " top=" << top << " by=" << rank_by_name(o.by);
    p << ";\n  customer " << k_customer_var << ";\n  target " << k_item_var << ";\n  rules data=" << src.rules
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

/* The TOP= of a batch of /recommend requests: the most any of them asks for (ALL for a
   request that asks for every candidate); each request then keeps its own first rows. */
std::string batch_top(const std::vector<int> &tops)
{
    int most = 0;
    for (int t : tops) {
        if (t <= 0) return "ALL";
        most = std::max(most, t);
    }
    return std::to_string(most);
}

/* A rule set of this backend: the copies of the data sets in a memory library of their
   own, and what the programs that score a request against them need. */
class StepRuleSet final : public RuleSet {
public:
    StepRuleSet(std::shared_ptr<MemoryStore> store, std::string module, RuleSetInfo info, ServeOptions options,
                StepSources copies)
        : store_(std::move(store)), registered_(store_), module_(std::move(module)), info_(info),
          options_(std::move(options)), copies_(std::move(copies))
    {
    }

    const RuleSetInfo &info() const override { return info_; }

    ScoreAnswer score(const std::vector<Customer> &customers) const override
    {
        Job job(&customers, 0);
        run(job, pending_[0]);
        return std::move(job.answer);
    }

    /* The engine ranks (TOP=, BY=): the answer is what TOP= writes for the basket. */
    RecommendAnswer recommend(const std::vector<Customer> &customers, int top) const override
    {
        if (info_.layout == 2) throw std::invalid_argument("the rules are itemsets: they have no right side to recommend");
        Job job(&customers, top > 0 ? top : 0);
        run(job, pending_[1]);
        return std::move(job.ranked);
    }

private:
    /* A request waiting for its rows. Requests that arrive while a step runs are scored
       together by the next step, so the cost of a step is shared among them. */
    struct Job {
        Job(const std::vector<Customer> *c, int t) : customers(c), top(t) {}
        const std::vector<Customer> *customers;
        int top;                        /* /recommend: items per customer, 0 all   */
        ScoreAnswer answer;             /* /score                                  */
        RecommendAnswer ranked;         /* /recommend                              */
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
    void run(Job &job, Pending &pending) const
    {
        if (job.customers->empty()) return;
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
                run_batch(batch, &pending == &pending_[1]);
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
    }

    /* Scores the jobs in one step; when it fails, each job alone, so that one request's
       basket cannot fail another's. Called with the step lock held. */
    void run_batch(const std::vector<Job *> &batch, bool recommend) const
    {
        std::vector<const Customer *> all;
        std::vector<int> tops;
        for (Job *j : batch) {
            for (const Customer &c : *j->customers) all.push_back(&c);
            tops.push_back(j->top);
        }
        const std::string program =
            recommend ? step_program(options_, copies_, true, info_.sequence, "REQ.BASKETS", "REQ.OUT",
                                     batch_top(tops))
                      : step_program(options_, copies_, options_.no_rhs, info_.sequence, "REQ.BASKETS", "REQ.OUT");
        std::string failure;
        int code = 0;
        std::shared_ptr<const MemoryTable> out = run_step(all, program, &code, &failure);
        if (!failure.empty() && batch.size() > 1) {
            for (Job *j : batch) run_batch({j}, recommend);
            return;
        }
        if (!failure.empty()) {
            /* 1008: an item of the basket the rules cannot take (a parent in the hierarchy) */
            batch.front()->error = code == END_DATA_MISFIT ? std::make_exception_ptr(std::invalid_argument(failure))
                                                : std::make_exception_ptr(std::runtime_error(failure));
            return;
        }
        size_t first = 0;   /* the first customer of the job, in the step's numbers from 0 */
        if (recommend) {
            RecommendAnswer rows = ranked_rows(out.get(), all.size());
            for (Job *j : batch) {
                j->ranked.assign(std::make_move_iterator(rows.begin() + long(first)),
                                 std::make_move_iterator(rows.begin() + long(first + j->customers->size())));
                if (j->top > 0)
                    for (auto &items : j->ranked)
                        if (items.size() > size_t(j->top)) items.resize(size_t(j->top));
                first += j->customers->size();
            }
        } else {
            ScoreAnswer rows = rule_rows(out.get(), all.size());
            for (Job *j : batch) {
                j->answer.assign(std::make_move_iterator(rows.begin() + long(first)),
                                 std::make_move_iterator(rows.begin() + long(first + j->customers->size())));
                first += j->customers->size();
            }
        }
    }

    /* The customer (from 0) of row r of OUT=, or -1 when it is none of the step's. */
    static int64_t customer_of(const MemoryColumn &cust, int64_t r, size_t customers)
    {
        double c = cust.numbers[size_t(r)];
        return c >= 1 && c <= double(customers) ? int64_t(c) - 1 : -1;
    }

    /* OUT='s RULEIDs per customer. */
    static ScoreAnswer rule_rows(const MemoryTable *out, size_t customers)
    {
        ScoreAnswer answer(customers);
        if (out == nullptr) return answer;
        const MemoryColumn *cust = find_column(*out, k_customer_var), *rule = find_column(*out, "RULEID");
        if (cust == nullptr || rule == nullptr) throw std::runtime_error("the step wrote no RULEID");
        for (int64_t r = 0; r < out->rows; ++r) {
            int64_t c = customer_of(*cust, r, customers);
            double id = rule->numbers[size_t(r)];
            if (c >= 0 && !std::isnan(id)) answer[size_t(c)].push_back(id);
        }
        return answer;
    }

    /* OUT= of a TOP= step: per customer the items in RANK order with their rule. */
    static RecommendAnswer ranked_rows(const MemoryTable *out, size_t customers)
    {
        RecommendAnswer answer(customers);
        if (out == nullptr) return answer;
        const MemoryColumn *cust = find_column(*out, k_customer_var), *item = find_column(*out, k_item_var),
                           *rule = find_column(*out, "RULEID"), *conf = find_column(*out, "CONF"),
                           *lift = find_column(*out, "LIFT"), *support = find_column(*out, "SUPPORT");
        if (cust == nullptr || item == nullptr || rule == nullptr || kind_is_numeric(item->var.kind))
            throw std::runtime_error("the step wrote no ranked items");
        auto number = [](const MemoryColumn *c, int64_t r) {
            return c != nullptr && kind_is_numeric(c->var.kind) ? c->numbers[size_t(r)] : NAN;
        };
        for (int64_t r = 0; r < out->rows; ++r) {
            int64_t c = customer_of(*cust, r, customers);
            double id = rule->numbers[size_t(r)];
            if (c < 0 || std::isnan(id)) continue;
            answer[size_t(c)].push_back(
                Recommendation{column_text(*item, r), id, number(conf, r), number(lift, r), number(support, r)});
        }
        return answer;
    }

    /* One step over the customers: its OUT=, or on failure null with *failure holding its
       log and *code its end code. */
    std::shared_ptr<const MemoryTable> run_step(const std::vector<const Customer *> &customers,
                                                const std::string &program, int *code, std::string *failure) const
    {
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
            return nullptr;
        }
        return request->get("OUT");
    }

    std::shared_ptr<MemoryStore> store_;
    Registered registered_;
    std::string module_;
    RuleSetInfo info_;
    ServeOptions options_;
    StepSources copies_;
    mutable Pending pending_[2];   /* [0] /score, [1] /recommend */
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
        *log_text = log.str();
        return std::make_shared<StepRuleSet>(store, module_, info, o, copies);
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
