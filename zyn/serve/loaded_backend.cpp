/*
** The backend on the host's loaded rule set (zyn/loaded/loaded_rules.h): the module reads,
** checks and indexes the rules once, and every basket is scored from the connection's own
** thread, without a step.
*/
#include "backend.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <semaphore>
#include <string_view>

#include "cli/library_options.h"
#include "session/session.h"
#include "loaded/loaded_rules.h"
#include "rules_layout.h"
#include "snapshot.h"

namespace zyn::serve {

namespace {

// Writes a data set name as statement text: MEMBER, LIB.MEMBER, or a path in single quotes. An
// apostrophe within a path is doubled so that it does not end the literal: /data/it's becomes
// '/data/it''s'.
std::string statement_name(const DatasetName &name)
{
    if (!name.is_path) return (name.library.empty() ? std::string() : name.library + ".") + name.member;
    std::string out = "'";
    for (char c : name.path) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// An empty option means not given and yields nullopt, which differs from an explicit 0. Negative
// values, values above INT32_MAX and trailing characters throw an error naming the option; load
// turns it into a LoadFailure.
std::optional<int32_t> whole_number(const std::string &text, const char *option)
{
    if (text.empty()) return std::nullopt;
    size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used);
    } catch (const std::exception &) {
        // The text is not empty here, so 0 can never equal its size: text that is no number, or
        // too large for long, fails the test below. "12x" fails there too, with 2 of 3 characters
        // used.
        used = 0;
    }
    if (used != text.size() || v < 0 || v > INT32_MAX)
        throw std::runtime_error(std::string(option) + ": a whole number is needed, not '" + text + "'");
    return int32_t(v);
}

const char *by_text(RankBy by)
{
    return by == RankBy::lift ? "lift" : by == RankBy::support ? "support" : "confidence";
}

/* The layout of the rules (1 to 4; 0 when they cannot be read: the load that follows
   says why, with the step's messages), from a copy of the rules data set with the same
   recognition as the step's. */
int rules_layout_of(const ServeOptions &o, double *mtime)
{
    // Declared before the session, so it is released only after the session has been destroyed.
    std::lock_guard<std::mutex> one_session(session_mutex());
    Session session;
    assign_libraries(session, o.libs);
    std::string error;
    std::shared_ptr<const MemoryTable> rules = snapshot_dataset(o.rules, mtime, &error);
    return rules ? rules_layout(*rules) : 0;
}

// The items are views into the customer's strings, so the Customer must outlive the Basket. An
// empty times vector is passed as a null pointer, which marks a basket without times.
struct Basket {
    std::vector<std::string_view> items;
    BasketView view;
    explicit Basket(const Customer &c)
    {
        items.assign(c.items.begin(), c.items.end());
        view = basket_of(items, c.times.empty() ? nullptr : &c.times);
    }
};

/* Requests scored at once (--threads), whatever the rule set: a connection waiting for
   its next request holds a thread of the connection pool, never a place here. */
using ScoringPlaces = std::counting_semaphore<>;
// Holds one scoring place for its lifetime and gives it back on every way out, exceptions
// included. A copy would release a place it never acquired, hence the deleted copy operations.
struct Place {
    ScoringPlaces &places;
    explicit Place(ScoringPlaces &p) : places(p) { places.acquire(); }
    ~Place() { places.release(); }
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
};

// Answers /score from scoring_ and /recommend from ranking_, which may be one and the same object.
// The members are set once and the methods are const; the semaphore is the one thing that changes,
// shared with every other rule set of the same backend.
class LoadedRuleSet final : public RuleSet {
public:
    LoadedRuleSet(std::shared_ptr<const LoadedRules> scoring, std::shared_ptr<const LoadedRules> ranking, RuleSetInfo info,
                  std::shared_ptr<ScoringPlaces> places)
        : scoring_(std::move(scoring)), ranking_(std::move(ranking)), info_(info), places_(std::move(places))
    {
    }

    const RuleSetInfo &info() const override { return info_; }

    ScoreAnswer score(const std::vector<Customer> &customers) const override
    {
        // One slot per customer exists from the start, so a customer without matching rules keeps
        // an empty list and the answer stays aligned with the request.
        ScoreAnswer out(customers.size());
        // One place covers the whole request, however many customers it has; the thread blocks
        // here while all places are taken.
        Place place(*places_);
        for (size_t c = 0; c < customers.size(); ++c) {
            Basket b(customers[c]);
            try {
                BasketScore s = scoring_->score_basket(b.view);
                for (double id : s.rule_ids)
                    if (!std::isnan(id)) out[c].push_back(id);
            } catch (const BasketError &e) {
                // The HTTP layer answers invalid_argument with 400 and other exceptions with 500,
                // so a refused basket counts as the client's error. It fails the whole request,
                // not just that customer.
                throw std::invalid_argument(e.what());
            }
        }
        return out;
    }

    RecommendAnswer recommend(const std::vector<Customer> &customers, int top) const override
    {
        // Checked before a place is taken, so the refusal never waits. For this layout load lets
        // ranking_ point to the scoring set, which was not loaded for ranking.
        if (info_.layout == 2) throw std::invalid_argument("the rules are itemsets: they have no right side to recommend");
        RecommendAnswer out(customers.size());
        Place place(*places_);
        for (size_t c = 0; c < customers.size(); ++c) {
            Basket b(customers[c]);
            try {
                // The host's type is written with its full name because plain Recommendation means
                // the service's own struct here. A top of 0 becomes nullopt, meaning no limit.
                for (const ::zyn::Recommendation &r :
                     ranking_->recommend_basket(b.view, top > 0 ? std::optional<int32_t>(top) : std::nullopt))
                    out[c].push_back(Recommendation{r.item, r.rule_id, r.confidence, r.lift, r.support});
            } catch (const BasketError &e) {
                throw std::invalid_argument(e.what());
            }
        }
        return out;
    }

private:
    std::shared_ptr<const LoadedRules> scoring_, ranking_;
    RuleSetInfo info_;
    std::shared_ptr<ScoringPlaces> places_;
};

class LoadedBackend final : public Backend {
public:
    explicit LoadedBackend(std::string module) : module_(std::move(module)) {}

    // Works in two stages: the options are turned into LoadOptions, with the layout read from the
    // rules themselves, then one or two sets are loaded. A failure in either stage returns null
    // with *failure filled, and no rule set is built from a partial result.
    std::shared_ptr<const RuleSet> load(const ServeOptions &o, std::string *log, LoadFailure *failure) override
    {
        RuleSetInfo info;
        LoadOptions lo;
        int layout = 0;
        try {
            lo.rules = statement_name(o.rules);
            for (const DatasetName &h : o.hierarchy) lo.hierarchy.push_back(statement_name(h));
            if (o.has_dimension) {
                lo.dimension = statement_name(o.dimension);
                lo.dimension_child = o.dimension_child;
                lo.dimension_parent = o.dimension_parent;
            }
            lo.norm = o.norm;
            lo.no_rhs = o.no_rhs;
            lo.same = whole_number(o.same, "--same");
            lo.window = whole_number(o.window, "--window");
            for (const std::string &l : o.libs) lo.libraries.push_back(split_assignment(l, "--lib"));
            lo.module_path = module_;
            lo.by = by_text(o.by);
            if (o.top > 0) lo.top = o.top;
            // Needed before the load because timed and rank depend on it. An unreadable data set
            // gives 0, which sets timed to false and still goes on to the load, whose messages
            // then explain the failure.
            layout = rules_layout_of(o, &info.source_mtime);
            lo.timed = layout == 4;
            /* the module ranks in a set loaded with rank, whose rows are those of NO_RHS:
               under --no-rhs one set scores and ranks */
            lo.rank = o.no_rhs && layout != 2;
        } catch (const std::exception &e) {
            // Nothing was loaded yet, so the exception text is put in the form of a logged ERROR
            // line.
            failure->end_code = STEP_NOT_RUN;
            failure->log = std::string("ERROR: ") + e.what() + "\n";
            *log = failure->log;
            return nullptr;
        }
        std::shared_ptr<const LoadedRules> scoring, ranking;
        try {
            std::string text;
            scoring = LoadedRules::load(lo, &text);
            *log += text;
            // With --no-rhs and layout 1, lo.rank is true and one set serves both endpoints.
            // Without --no-rhs, layout 1 needs a second load, so the rules are held twice. Layout
            // 2 shares the set whatever the options.
            if (lo.rank || layout == 2) {
                ranking = scoring;   /* itemsets: /recommend refuses them before ranking */
            } else {
                // A copy, so that ranking differs from scoring only in no_rhs and rank and keeps
                // the same rules, hierarchy, libraries and measure.
                LoadOptions r = lo;
                r.no_rhs = true;
                r.rank = true;
                // No text is collected from this load, so *log gets the messages of the first one
                // only, unless this one fails.
                ranking = LoadedRules::load(r, nullptr);
            }
        } catch (const LoadError &e) {
            failure->end_code = e.end_code;
            failure->log = e.log;
            *log += e.log;
            return nullptr;
        } catch (const std::exception &e) {
            failure->end_code = STEP_NOT_RUN;
            failure->log = std::string("ERROR: ") + e.what() + "\n";
            *log += failure->log;
            return nullptr;
        }
        // These come from the set actually loaded, not from the layout read beforehand; only
        // source_mtime dates from that earlier read.
        info.rules = scoring->rule_count();
        info.layout = scoring->format();
        info.sequence = scoring->timed();
        // Created by the first load that succeeds and then reused, so during a reload requests on
        // the old and the new set share one limit. A later load does not change the count. At
        // least one place is made, since with none every request would wait forever.
        if (!places_) places_ = std::make_shared<ScoringPlaces>(std::max(1, o.threads));
        return std::make_shared<LoadedRuleSet>(scoring, ranking, info, places_);
    }

private:
    std::string module_;
    std::shared_ptr<ScoringPlaces> places_;   /* one for every rule set loaded */
};

}  // namespace

// Only stores the path; it is first used in load, so a bad module shows up there as a LoadFailure.
std::unique_ptr<Backend> make_loaded_backend(const std::string &module_path)
{
    return std::make_unique<LoadedBackend>(module_path);
}

}  // namespace zyn::serve
