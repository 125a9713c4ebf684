/*
** zyn._zyn's side of zyn.Rules: loading a rule set from memory tables, and scoring or
** recommending against it with the GIL released. A long call runs on threads of its own
** while the calling thread waits and looks for signals every few milliseconds, so that
** Ctrl-C stops it (KeyboardInterrupt) within a fraction of a second.
*/
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "dataset/value_text.h"
#include "loaded/loaded_rules.h"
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

/* Transaction items as the loaded set reads them: texts as they are, numbers as a
   numeric TARGET is read (right-aligned in its width). */
struct Items {
    std::vector<std::string_view> views;
    std::string numbers;            /* the numbers' texts, back to back */
    std::vector<py::object> keep;   /* the str objects the views point into */
};

Items items_of(const py::array &values, const std::string &kind)
{
    Items out;
    size_t n = size_t(values.size());
    out.views.resize(n);
    if (kind == "string") {
        if (values.dtype().kind() != 'O' || !(values.flags() & py::array::c_style))
            throw py::type_error("items: a contiguous object array of str is needed");
        PyObject *const *objs = static_cast<PyObject *const *>(values.data());
        for (size_t i = 0; i < n; ++i) {
            PyObject *o = objs[i];
            if (!PyUnicode_Check(o)) {
                out.keep.push_back(py::str(py::handle(o)));
                o = out.keep.back().ptr();
            }
            Py_ssize_t len = 0;
            const char *utf8 = PyUnicode_AsUTF8AndSize(o, &len);
            if (utf8 == nullptr) throw py::error_already_set();
            out.views[i] = std::string_view(utf8, size_t(len));
        }
        out.keep.push_back(values);
        return out;
    }
    auto numbers = py::cast<py::array_t<double, py::array::c_style | py::array::forcecast>>(values);
    const int width = zyn::NUMERIC_TEXT_WIDTH;
    out.numbers.resize(n * size_t(width));
    zyn::ValueKind k = kind == "integer" ? zyn::ValueKind::integer : zyn::ValueKind::number;
    for (size_t i = 0; i < n; ++i) {
        zyn::format_numeric_text(numbers.data()[i], k, -1, out.numbers.data() + i * size_t(width), width);
    }
    for (size_t i = 0; i < n; ++i) out.views[i] = std::string_view(out.numbers.data() + i * size_t(width), size_t(width));
    return out;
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

template <class T>
py::array_t<T> array_of(const std::vector<T> &v)
{
    return py::array_t<T>(py::ssize_t(v.size()), v.data());
}

/* The rows of a call as the loaded set reads them: the items' views and the times kept
   alive beside the view that points into them (made in place: the views may point into
   the items' own text). */
struct Rows {
    Items items;
    std::vector<double> times;
    zyn::TransactionsView view;

    Rows(const py::array_t<int64_t, py::array::c_style | py::array::forcecast> &customers, const py::array &values,
         const std::string &kind, const py::object &time_values)
        : items(checked_items(customers, values, kind)), times(times_of(time_values, size_t(customers.size())))
    {
        view.rows = size_t(customers.size());
        view.customer = customers.data();
        view.items = items.views.data();
        view.times = times.empty() ? nullptr : times.data();
    }

    Rows(const Rows &) = delete;
    Rows &operator=(const Rows &) = delete;

private:
    static Items checked_items(const py::array_t<int64_t, py::array::c_style | py::array::forcecast> &customers,
                               const py::array &values, const std::string &kind)
    {
        if (values.size() != customers.size()) throw py::value_error("items: one item per row is needed");
        return items_of(values, kind);
    }
};

/* The rows' customers as runs: each customer's number once, and how many rows. */
py::tuple customer_runs(const std::vector<int64_t> &customer)
{
    std::vector<int64_t> values, counts;
    for (size_t i = 0; i < customer.size(); ++i) {
        if (i == 0 || customer[i] != customer[i - 1]) {
            values.push_back(customer[i]);
            counts.push_back(0);
        }
        ++counts.back();
    }
    return py::make_tuple(array_of(values), array_of(counts));
}

py::tuple score(const Loaded &h, py::array_t<int64_t, py::array::c_style | py::array::forcecast> customers,
                const py::array &items, const std::string &kind, const py::object &times, int threads)
{
    Rows r(customers, items, kind, times);
    auto rules = h.rules;
    zyn::TableScore s = interruptible<zyn::TableScore>(r.view.rows < k_rows_inline, [&](const zyn::StopFlag *stop) {
        return rules->score_many(r.view, threads, stop);
    });
    py::tuple runs = customer_runs(s.customer);
    return py::make_tuple(runs[0], runs[1], array_of(s.rule_id), s.customers, s.scored, s.dropped);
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

/* Recommendations for every customer (runs of equal numbers): the customers as runs
   (each one's number once, and how many rows), and per recommendation its item (texts,
   or with numeric items the numbers), RULEID and measures. */
py::tuple recommend_many(const Loaded &h, py::array_t<int64_t, py::array::c_style | py::array::forcecast> customers,
                         const py::array &items, const std::string &kind, const py::object &times,
                         std::optional<int32_t> top, const std::string &by, int threads)
{
    Rows r(customers, items, kind, times);
    auto rules = h.rules;
    zyn::TableRecommend s = interruptible<zyn::TableRecommend>(r.view.rows < k_rows_inline, [&](const zyn::StopFlag *stop) {
        return rules->recommend_many(r.view, top, by, threads, stop);
    });
    py::object names;
    if (rules->options().numeric_items) {
        names = array_of(s.value);
    } else {
        /* One str per item of the set, made at its first row. */
        py::array texts(py::dtype("object"), std::vector<py::ssize_t>{py::ssize_t(s.item.size())});
        std::vector<py::object> made;
        auto *out = static_cast<PyObject **>(texts.mutable_data());
        for (size_t i = 0; i < s.item.size(); ++i) {
            size_t no = size_t(s.item[i]);
            if (no >= made.size()) made.resize(no + 1);
            if (!made[no]) made[no] = py::str(rules->item_name(s.item[i]));
            Py_XDECREF(out[i]);
            out[i] = made[no].inc_ref().ptr();
        }
        names = texts;
    }
    py::tuple runs = customer_runs(s.customer);
    return py::make_tuple(runs[0], runs[1], names, array_of(s.rule_id), array_of(s.confidence),
                          array_of(s.lift), array_of(s.support), s.customers, s.scored, s.dropped);
}

/* The customers of one whole-number ID column read as the rows stand: the number of
   each row's customer (from 0, by run) and each customer's first row, or None when a
   customer's rows are not adjacent (a value met again after others), which the caller
   numbers its own way. Only the raw buffer is read, with the GIL released. */
py::object number_runs(py::array_t<int64_t, py::array::c_style> ids)
{
    size_t n = size_t(ids.size());
    const int64_t *v = ids.data();
    py::array_t<int64_t> number(static_cast<py::ssize_t>(n));
    int64_t *num = number.mutable_data();
    std::vector<int64_t> starts;
    bool adjacent = true;
    {
        py::gil_scoped_release unlocked;
        std::vector<int64_t> seen;
        for (size_t i = 0; i < n; ++i) {
            if (i == 0 || v[i] != v[i - 1]) {
                starts.push_back(int64_t(i));
                seen.push_back(v[i]);
            }
            num[i] = int64_t(starts.size()) - 1;
        }
        std::sort(seen.begin(), seen.end());
        adjacent = std::adjacent_find(seen.begin(), seen.end()) == seen.end();
    }
    if (!adjacent) return py::none();
    return py::make_tuple(number, array_of(starts));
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
    m.def("score_loaded", &score, py::arg("rules"), py::arg("customers"), py::arg("items"), py::arg("kind"),
          py::arg("times"), py::arg("threads"));
    m.def("number_runs", &number_runs, py::arg("ids"));
    m.def("recommend_basket", &recommend_basket, py::arg("rules"), py::arg("items"), py::arg("times"),
          py::arg("top"), py::arg("by"));
    m.def("recommend_loaded", &recommend_many, py::arg("rules"), py::arg("customers"), py::arg("items"),
          py::arg("kind"), py::arg("times"), py::arg("top"), py::arg("by"), py::arg("threads"));
}
