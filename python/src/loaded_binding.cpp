/*
** zyn._zyn's side of zyn.Rules: loading a rule set from memory tables, and scoring or
** recommending against it with the GIL released. A long call runs on threads of its own
** while the calling thread waits and looks for signals every few milliseconds, so that
** Ctrl-C stops it (KeyboardInterrupt) within a fraction of a second. The rows come back
** as the shares' parts and are placed in the result arrays at their offsets, on threads
** for a large call; a short call holds the GIL only to read its items and make its
** arrays, and releases it once.
*/
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "loaded/loaded_rules.h"
#include "loaded_baskets.h"
#include "tables.h"

namespace py = pybind11;

namespace {

struct Loaded {
    std::shared_ptr<const zyn::LoadedRules> rules;
};

PyObject *g_basket_error = nullptr;   /* zyn._zyn.BasketError(code, message) */

/* How often a waiting call looks for signals. */
constexpr auto k_signal_poll = std::chrono::milliseconds(10);
/* Calls on fewer rows run on the calling thread, without looking for signals. */
constexpr size_t k_rows_inline = 4096;

template <class T>
T option(const py::dict &o, const char *name, T fallback)
{
    return o.contains(name) && !o[name].is_none() ? py::cast<T>(o[name]) : fallback;
}

template <class Int = int32_t>
std::optional<Int> option_int(const py::dict &o, const char *name)
{
    if (!o.contains(name) || o[name].is_none()) return std::nullopt;
    return py::cast<Int>(o[name]);
}

py::tuple load(const std::string &rules, const py::dict &work, const py::dict &opts, const std::string &module)
{
    zyn::LoadOptions o;
    o.rules = rules;
    o.module_path = module;
    for (auto [name, table] : work) o.work.emplace_back(py::cast<std::string>(name), frozen_memory_table(table));
    o.norm = option<bool>(opts, "norm", false);
    o.no_rhs = option<bool>(opts, "no_rhs", false);
    o.include_all = option<bool>(opts, "include_all", false);
    o.timed = option<bool>(opts, "timed", false);
    o.numeric_items = option<bool>(opts, "numeric_items", false);
    o.rank = option<bool>(opts, "rank", false);
    o.min_size = option_int<int64_t>(opts, "min_size");
    o.max_size = option_int<int64_t>(opts, "max_size");
    o.same = option_int<int64_t>(opts, "same");
    o.window = option_int<int64_t>(opts, "window");
    o.num_rules = option_int<int64_t>(opts, "num_rules");
    o.hierarchy = option<std::vector<std::string>>(opts, "hierarchy", {});
    o.dimension = option<std::string>(opts, "dimension", "");
    o.dimension_child = option<std::string>(opts, "child", "");
    o.dimension_parent = option<std::string>(opts, "parent", "");
    std::string log;
    std::shared_ptr<const zyn::LoadedRules> loaded;
    int code = 0;
    {
        py::gil_scoped_release unlocked;
        try {
            loaded = zyn::LoadedRules::load(o, &log);
        } catch (const zyn::LoadError &e) {
            code = e.end_code;
            log = e.log;
        }
    }
    py::object handle = py::none();
    if (loaded) handle = py::cast(Loaded{loaded});
    return py::make_tuple(handle, code, log);
}

/* Runs `body` (given a stop flag) with the GIL released: inline for a small call, else
   on a thread of its own while this one looks for signals; a signal whose handler
   raises (KeyboardInterrupt) stops the body and is raised here. */
template <class R, class Body>
R interruptible(bool small, Body &&body)
{
    zyn::StopFlag stop{false};
    if (small) {
        py::gil_scoped_release unlocked;
        return body(&stop);
    }
    R result{};
    std::exception_ptr failure;
    bool done = false, raised = false;
    std::mutex m;
    std::condition_variable cv;
    {
        py::gil_scoped_release unlocked;
        std::thread worker([&] {
            try {
                result = body(&stop);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lk(m);
        while (!done) {
            if (cv.wait_for(lk, k_signal_poll, [&] { return done; })) break;
            if (raised) continue;
            lk.unlock();
            {
                py::gil_scoped_acquire locked;
                if (PyErr_CheckSignals() != 0) {
                    raised = true;
                    stop = true;
                }
            }
            lk.lock();
        }
        lk.unlock();
        worker.join();
    }
    if (raised) throw py::error_already_set();
    if (failure) std::rethrow_exception(failure);
    return result;
}

/* One time per item, or none (None). */
std::vector<double> times_of(const py::object &times, size_t n)
{
    if (times.is_none()) return {};
    auto t = py::cast<py::array_t<double, py::array::c_style | py::array::forcecast>>(times);
    if (size_t(t.size()) != n) throw py::value_error("times: one time per item is needed");
    return std::vector<double>(t.data(), t.data() + n);
}

/* Where the rows of the parts go in the call's arrays: each part's first row. */
template <class Part, class Size>
std::vector<size_t> part_offsets(const std::vector<Part> &parts, Size size, size_t *total)
{
    std::vector<size_t> at(parts.size());
    size_t n = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        at[k] = n;
        n += size(parts[k]);
    }
    *total = n;
    return at;
}

/* Runs place(part, offset) for every part, on threads when there are many rows. */
template <class Part, class Place>
void place_parts(const std::vector<Part> &parts, const std::vector<size_t> &at, size_t total, int threads, Place place)
{
    auto each = [&](size_t first, size_t end) {
        for (size_t k = first; k < end; ++k) place(parts[k], at[k]);
    };
    size_t n = std::min(parts.size(), range_threads(total, threads));
    if (n <= 1) {
        each(0, parts.size());
        return;
    }
    py::gil_scoped_release unlocked;
    over_ranges(parts.size(), n, each);
}

/* The result's customer column: per row its customer's ID value (customers numbered by
   run) or first row in the transactions. */
inline int64_t customer_of(const Baskets &b, int64_t number)
{
    return b.by_run ? b.first_id[size_t(number)] : b.starts[size_t(number)];
}

/* RULEID values: whole (int64 and a mask of the missing) or as they are (float64). */
struct RuleIds {
    py::array values;
    py::object mask = py::none();
    RuleIds(size_t n, bool whole)
    {
        if (whole) {
            values = py::array_t<int64_t>(py::ssize_t(n));
            mask = py::array_t<bool>(py::ssize_t(n));
        } else {
            values = py::array_t<double>(py::ssize_t(n));
        }
        whole_ = whole ? static_cast<int64_t *>(values.mutable_data()) : nullptr;
        number_ = whole ? nullptr : static_cast<double *>(values.mutable_data());
        missing_ = whole ? static_cast<bool *>(py::cast<py::array>(mask).mutable_data()) : nullptr;
    }
    void put(size_t at, const std::vector<double> &ids) const
    {
        if (whole_ == nullptr) {
            std::copy(ids.begin(), ids.end(), number_ + at);
            return;
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            bool nan = std::isnan(ids[i]);
            whole_[at + i] = nan ? 0 : int64_t(ids[i]);
            missing_[at + i] = nan;
        }
    }

private:
    int64_t *whole_;
    double *number_;
    bool *missing_;
};

/* Customers read, baskets scored and dropped, summed over a call's parts. */
struct PartCounts {
    int64_t read = 0, scored = 0, dropped = 0;
};
template <class Part>
PartCounts counts_of(const std::vector<Part> &parts)
{
    PartCounts n;
    for (const Part &p : parts) {
        n.read += p.customers;
        n.scored += p.scored;
        n.dropped += p.dropped;
    }
    return n;
}

/* Scores the baskets: (customer column, RULEID values, their mask or None, customers
   read, baskets scored, dropped). The customer column holds each row's ID value when
   the baskets were numbered by run, else its customer's first row. */
py::tuple score(const Loaded &h, const Baskets &b, int threads, bool whole)
{
    auto rules = h.rules;
    zyn::TransactionsView view = b.view();
    auto parts = interruptible<std::vector<zyn::TableScore>>(
        view.rows < k_rows_inline,
        [&](const zyn::StopFlag *stop) { return rules->score_parts(view, threads, stop); });
    size_t total = 0;
    std::vector<size_t> at = part_offsets(parts, [](const zyn::TableScore &p) { return p.rule_id.size(); }, &total);
    py::array_t<int64_t> customers(static_cast<py::ssize_t>(total));
    int64_t *cust = customers.mutable_data();
    RuleIds ids(total, whole);
    const PartCounts counts = counts_of(parts);
    place_parts(parts, at, total, threads, [&](const zyn::TableScore &p, size_t offset) {
        for (size_t i = 0; i < p.customer.size(); ++i) cust[offset + i] = customer_of(b, p.customer[i]);
        ids.put(offset, p.rule_id);
    });
    return py::make_tuple(customers, ids.values, ids.mask, counts.read, counts.scored, counts.dropped);
}

/* score for one int64 ID column and an object item column as they stand (the common
   call, in one step): None when they cannot be read so, as zyn._zyn.baskets. */
py::object score_runs(const Loaded &h, const py::array &ids, const py::array &items, int threads, bool whole)
{
    std::unique_ptr<Baskets> b = baskets_by_run(ids, items, threads);
    if (!b) return py::none();
    return score(h, *b, threads, whole);
}

py::object rule_id_object(double id)
{
    if (std::isfinite(id) && id == std::trunc(id) && std::fabs(id) < 9.0e15) return py::int_(int64_t(id));
    return py::float_(id);
}

/* An item of a recommendation as Python gets it: its text, or with numeric items the
   number TARGET holds (NaN: none), which zyn names as zyn.recommend does. */
py::list recommend_basket(const Loaded &h, const std::vector<std::string> &items, const py::object &times,
                          std::optional<int32_t> top, const std::string &by)
{
    std::vector<std::string_view> views(items.begin(), items.end());
    std::vector<double> tv = times_of(times, items.size());
    zyn::BasketView b{views.data(), tv.empty() ? nullptr : tv.data(), views.size()};
    std::vector<zyn::Recommendation> recs;
    {
        py::gil_scoped_release unlocked;
        recs = h.rules->recommend_basket(b, top, by);
    }
    bool numeric = h.rules->options().numeric_items;
    py::list out;
    for (const zyn::Recommendation &r : recs) {
        py::object item = numeric ? py::object(py::float_(r.value)) : py::object(py::str(r.item));
        out.append(py::make_tuple(item, rule_id_object(r.rule_id), r.confidence, r.lift, r.support));
    }
    return out;
}

/* Recommendations for the baskets: (customer column as score gives it, item per row
   (texts, or with numeric items the numbers), RULEID values, their mask or None,
   confidence, lift, support, customers read, baskets scored, dropped). */
py::tuple recommend_many(const Loaded &h, const Baskets &b, std::optional<int32_t> top, const std::string &by,
                         int threads, bool whole)
{
    auto rules = h.rules;
    zyn::TransactionsView view = b.view();
    auto parts = interruptible<std::vector<zyn::TableRecommend>>(
        view.rows < k_rows_inline,
        [&](const zyn::StopFlag *stop) { return rules->recommend_parts(view, top, by, threads, stop); });
    size_t total = 0;
    std::vector<size_t> at =
        part_offsets(parts, [](const zyn::TableRecommend &p) { return p.rule_id.size(); }, &total);
    bool numeric = rules->options().numeric_items;
    auto n = static_cast<py::ssize_t>(total);
    py::array_t<int64_t> customers(n);
    py::array_t<double> conf(n), lift(n), support(n), values(numeric ? n : 0);
    int64_t *cust = customers.mutable_data();
    double *c = conf.mutable_data(), *l = lift.mutable_data(), *s = support.mutable_data(), *v = values.mutable_data();
    RuleIds ids(total, whole);
    const PartCounts counts = counts_of(parts);
    place_parts(parts, at, total, threads, [&](const zyn::TableRecommend &p, size_t offset) {
        for (size_t i = 0; i < p.customer.size(); ++i) cust[offset + i] = customer_of(b, p.customer[i]);
        ids.put(offset, p.rule_id);
        std::copy(p.confidence.begin(), p.confidence.end(), c + offset);
        std::copy(p.lift.begin(), p.lift.end(), l + offset);
        std::copy(p.support.begin(), p.support.end(), s + offset);
        if (numeric) std::copy(p.value.begin(), p.value.end(), v + offset);
    });
    py::object names;
    if (numeric) {
        names = values;
    } else {
        /* One str per item of the set, made at its first row. */
        py::array texts(py::dtype("object"), std::vector<py::ssize_t>{n});
        std::vector<py::object> made;
        auto *out = static_cast<PyObject **>(texts.mutable_data());
        for (size_t k = 0; k < parts.size(); ++k) {
            const std::vector<int32_t> &item = parts[k].item;
            for (size_t i = 0; i < item.size(); ++i) {
                size_t no = size_t(item[i]);
                if (no >= made.size()) made.resize(no + 1);
                if (!made[no]) made[no] = py::str(rules->item_name(item[i]));
                PyObject *&slot = out[at[k] + i];
                Py_XDECREF(slot);
                slot = made[no].inc_ref().ptr();
            }
        }
        names = texts;
    }
    return py::make_tuple(customers, names, ids.values, ids.mask, conf, lift, support, counts.read, counts.scored,
                          counts.dropped);
}

}  // namespace

void bind_loaded_rules(py::module_ &m)
{
    py::class_<Loaded>(m, "LoadedRules")
        .def_property_readonly("rule_count", [](const Loaded &h) { return h.rules->rule_count(); })
        .def_property_readonly("format", [](const Loaded &h) { return h.rules->format(); })
        .def_property_readonly("work_bytes", [](const Loaded &h) { return h.rules->work_bytes(); });
    g_basket_error = PyErr_NewException("zyn._zyn.BasketError", PyExc_RuntimeError, nullptr);
    m.add_object("BasketError", py::handle(g_basket_error));
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const zyn::BasketError &e) {
            py::object args = py::make_tuple(e.end_code, std::string(e.what()));
            PyErr_SetObject(g_basket_error, args.ptr());
        } catch (const zyn::Stopped &) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
    m.def("load_rules", &load, py::arg("rules"), py::arg("work"), py::arg("options"), py::arg("module"));
    bind_baskets(m);
    m.def("score_loaded", &score, py::arg("rules"), py::arg("baskets"), py::arg("threads"), py::arg("whole"));
    m.def("score_runs", &score_runs, py::arg("rules"), py::arg("ids"), py::arg("items"), py::arg("threads"),
          py::arg("whole"));
    m.def("recommend_basket", &recommend_basket, py::arg("rules"), py::arg("items"), py::arg("times"),
          py::arg("top"), py::arg("by"));
    m.def("recommend_loaded", &recommend_many, py::arg("rules"), py::arg("baskets"), py::arg("top"), py::arg("by"),
          py::arg("threads"), py::arg("whole"));
}
