/*
** The extension module zyn._zyn: tables in memory built from numpy arrays and read back
** into them, and one call that runs a program through a fresh host session with memory
** libraries, folder libraries and settings, its log captured instead of printed.
**
** The host keeps its settings, libraries, log sink and the module's context in process
** state, and a loaded module holds its context pointers as its own globals, so sessions
** run one at a time: `run` takes a process-wide lock after it has released the GIL
** (other Python threads go on converting data while a step scores). Python's signal
** handlers run while a step runs, and one that raises (Ctrl-C) stops the step.
*/
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>

#include "session/session.h"
#include "abi/end_codes.h"
#include "core/stop_signals.h"
#include "dataset/dataset.h"
#include "dataset/memory/memory_engine.h"
#include "dataset/value_text.h"
#include "tables.h"

namespace py = pybind11;

namespace {

using zyn::MemoryColumn;
using zyn::MemoryTable;
using zyn::ValueKind;

struct KindName {
    const char *name;
    ValueKind kind;
};
constexpr KindName k_kinds[] = {
    {"string", ValueKind::string}, {"number", ValueKind::number},     {"integer", ValueKind::integer},
    {"date", ValueKind::date},     {"datetime", ValueKind::datetime}, {"time", ValueKind::time},
};

ValueKind kind_of(const std::string &name)
{
    for (const KindName &k : k_kinds)
        if (name == k.name) return k.kind;
    throw py::value_error("unknown column kind '" + name + "'");
}

const char *kind_name(ValueKind kind)
{
    for (const KindName &k : k_kinds)
        if (kind == k.kind) return k.name;
    return "string";
}

/* A table being built from Python, or one a step wrote. */
struct Table {
    std::shared_ptr<MemoryTable> table = std::make_shared<MemoryTable>();
    bool frozen = false;   /* written by a step, or handed to one: no more columns */
    bool frozen_output = false;          /* written by a step, held by this object alone */
    std::vector<size_t> int64_columns;   /* columns converted by whole_numbers           */

    MemoryColumn &new_column(const std::string &name, ValueKind kind, int64_t rows)
    {
        if (frozen) throw py::value_error("the table is complete");
        if (!table->columns.empty() && rows != table->rows)
            throw py::value_error("column " + name + " has " + std::to_string(rows) + " values, not " +
                                  std::to_string(table->rows));
        table->rows = rows;
        table->columns.emplace_back();
        MemoryColumn &c = table->columns.back();
        c.var.name = name;
        c.var.kind = kind;
        c.var.length = 8;
        c.var.text_width = zyn::iso_text_width(kind) != 0 ? zyn::iso_text_width(kind) : zyn::NUMERIC_TEXT_WIDTH;
        return c;
    }

    void add_numeric(const std::string &name, const std::string &kind,
                     py::array_t<double, py::array::c_style | py::array::forcecast> values)
    {
        ValueKind k = kind_of(kind);
        if (!zyn::kind_is_numeric(k)) throw py::value_error("column " + name + ": a numeric kind is needed");
        MemoryColumn &c = new_column(name, k, values.size());
        c.numbers.assign(values.data(), values.data() + values.size());
    }

    /* Character values: Python objects (str, or anything str() turns into text);
       `missing` marks the missing ones. Equal neighbours share one stored value. */
    void add_text(const std::string &name, py::array values, py::array_t<bool, py::array::c_style> missing)
    {
        if (values.ndim() != 1 || values.dtype().kind() != 'O' || !(values.flags() & py::array::c_style))
            throw py::value_error("column " + name + ": a contiguous object array is needed");
        if (missing.size() != values.size()) throw py::value_error("column " + name + ": the missing mask has another length");
        MemoryColumn &c = new_column(name, ValueKind::string, values.size());
        c.codes.reserve(size_t(values.size()));
        PyObject *const *objs = static_cast<PyObject *const *>(values.data());
        const bool *miss = missing.data();
        size_t longest = 0;
        PyObject *last = nullptr;
        for (py::ssize_t i = 0; i < values.size(); ++i) {
            if (miss[i]) {
                c.codes.push_back(zyn::MEMORY_MISSING);
                continue;
            }
            PyObject *o = objs[i];
            if (o != last || c.starts.size() < 2) {
                py::object text;
                if (!PyUnicode_Check(o)) {
                    text = py::str(py::handle(o));
                    o = text.ptr();
                }
                Py_ssize_t len = 0;
                const char *utf8 = PyUnicode_AsUTF8AndSize(o, &len);
                if (utf8 == nullptr) throw py::error_already_set();
                size_t n = c.starts.size() - 1;
                bool same = n > 0 && c.starts[n] - c.starts[n - 1] == size_t(len) &&
                            std::memcmp(c.bytes.data() + c.starts[n - 1], utf8, size_t(len)) == 0;
                if (!same && !c.add_value(utf8, size_t(len)))
                    throw py::value_error("column " + name + " has too many distinct values");
                longest = std::max(longest, size_t(len));
                last = objs[i];
            }
            c.codes.push_back(uint32_t(c.starts.size() - 2));
        }
        finish_text(c, longest);
    }

    /* A categorical column: codes (-1 missing) into its categories' texts. */
    void add_category(const std::string &name, py::array_t<int64_t, py::array::c_style | py::array::forcecast> codes,
                      const std::vector<std::string> &categories)
    {
        MemoryColumn &c = new_column(name, ValueKind::string, codes.size());
        size_t longest = 0;
        for (const std::string &s : categories) {
            if (!c.add_value(s.data(), s.size())) throw py::value_error("column " + name + " has too many categories");
            longest = std::max(longest, s.size());
        }
        c.codes.reserve(size_t(codes.size()));
        const int64_t *p = codes.data();
        for (py::ssize_t i = 0; i < codes.size(); ++i) {
            if (p[i] < 0) {
                c.codes.push_back(zyn::MEMORY_MISSING);
                continue;
            }
            if (size_t(p[i]) >= categories.size()) throw py::value_error("column " + name + ": a category code is out of range");
            c.codes.push_back(uint32_t(p[i]));
        }
        finish_text(c, longest);
    }

    static void finish_text(MemoryColumn &c, size_t longest)
    {
        c.var.length = int32_t(std::min<size_t>(std::max<size_t>(longest, 1), INT32_MAX));
        c.var.text_width = std::min(c.var.length, zyn::MAX_TEXT_WIDTH);
        c.finish();
    }

    int64_t rows() const { return table->rows; }

    py::list columns() const
    {
        py::list out;
        for (const MemoryColumn &c : table->columns)
            out.append(py::make_tuple(c.var.name, kind_name(c.var.kind), c.var.label));
        return out;
    }

    const MemoryColumn &column(size_t i) const
    {
        if (i >= table->columns.size()) throw py::index_error("no column " + std::to_string(i));
        return table->columns[i];
    }

    /* The values without a copy: an array that keeps the table alive (a written table
       is the caller's alone, so the frame made of it may change it). */
    py::array_t<double> numbers(size_t i) const
    {
        const MemoryColumn &c = column(i);
        if (!zyn::kind_is_numeric(c.var.kind)) throw py::value_error("column " + c.var.name + " is not numeric");
        if (is_int64(i)) throw py::value_error("column " + c.var.name + " was converted to whole numbers");
        auto *owner = new std::shared_ptr<MemoryTable>(table);
        py::capsule keep(owner, [](void *p) { delete static_cast<std::shared_ptr<MemoryTable> *>(p); });
        py::array_t<double> out({py::ssize_t(c.numbers.size())}, {py::ssize_t(sizeof(double))}, c.numbers.data(), keep);
        return out;
    }

    /* The values as int64, or None when one of them is missing or not a whole number in
       the int64 range. A table a step wrote belongs to this object alone, so the values
       are converted where they lie and handed out without a copy; the column is int64
       from then on. */
    py::object whole_numbers(size_t i)
    {
        const MemoryColumn &c = column(i);
        if (!zyn::kind_is_numeric(c.var.kind)) throw py::value_error("column " + c.var.name + " is not numeric");
        if (!frozen_output) throw py::value_error("only a written table converts its columns");
        double *d = const_cast<double *>(c.numbers.data());
        int64_t *p = reinterpret_cast<int64_t *>(d);
        static_assert(sizeof(int64_t) == sizeof(double), "the values are converted in place");
        if (!is_int64(i)) {
            size_t n = c.numbers.size();
            for (size_t r = 0; r < n; ++r) {
                double v = d[r];
                if (!(v >= -9.2e18 && v <= 9.2e18) || double(int64_t(v)) != v) {
                    for (size_t k = 0; k < r; ++k) d[k] = double(p[k]);
                    return py::none();
                }
                p[r] = int64_t(v);
            }
            int64_columns.push_back(i);
        }
        auto *owner = new std::shared_ptr<MemoryTable>(table);
        py::capsule keep(owner, [](void *q) { delete static_cast<std::shared_ptr<MemoryTable> *>(q); });
        py::array_t<int64_t> out({py::ssize_t(c.numbers.size())}, {py::ssize_t(sizeof(int64_t))}, p, keep);
        return out;
    }

    bool is_int64(size_t i) const
    {
        return std::find(int64_columns.begin(), int64_columns.end(), i) != int64_columns.end();
    }

    /* Runs of equal whole numbers: (the values, how many rows each), or None when a
       value is missing or not whole. OUT= rows of one customer are adjacent, so the
       customer numbers come back as one entry per customer instead of one per row. */
    py::object runs(size_t i) const
    {
        const MemoryColumn &c = column(i);
        if (!zyn::kind_is_numeric(c.var.kind) || is_int64(i))
            throw py::value_error("column " + c.var.name + " does not hold numbers");
        std::vector<int64_t> values, counts;
        for (size_t r = 0; r < c.numbers.size(); ++r) {
            double v = c.numbers[r];
            if (!(v >= -9.2e18 && v <= 9.2e18) || double(int64_t(v)) != v) return py::none();
            if (!values.empty() && values.back() == int64_t(v)) {
                ++counts.back();
            } else {
                values.push_back(int64_t(v));
                counts.push_back(1);
            }
        }
        return py::make_tuple(py::array_t<int64_t>(py::ssize_t(values.size()), values.data()),
                              py::array_t<int64_t>(py::ssize_t(counts.size()), counts.data()));
    }

    /* Texts as str objects, one object per stored value; trailing blanks removed. */
    py::array texts(size_t i) const
    {
        const MemoryColumn &c = column(i);
        if (zyn::kind_is_numeric(c.var.kind)) throw py::value_error("column " + c.var.name + " is numeric");
        size_t values = c.starts.size() - 1;
        std::vector<py::object> made(values);
        py::array out(py::dtype("O"), std::vector<py::ssize_t>{py::ssize_t(c.codes.size())});
        PyObject **slot = static_cast<PyObject **>(out.mutable_data());
        py::str empty("");
        for (size_t r = 0; r < c.codes.size(); ++r) {
            uint32_t v = c.codes[r];
            PyObject *o;
            if (v == zyn::MEMORY_MISSING) {
                o = empty.ptr();
            } else {
                if (!made[v]) {
                    const char *s = c.bytes.data() + c.starts[v];
                    size_t n = size_t(c.starts[v + 1] - c.starts[v]);
                    while (n > 0 && s[n - 1] == ' ') --n;
                    PyObject *u = PyUnicode_DecodeUTF8(s, py::ssize_t(n), "replace");
                    if (u == nullptr) throw py::error_already_set();
                    made[v] = py::reinterpret_steal<py::object>(u);
                }
                o = made[v].ptr();
            }
            Py_INCREF(o);
            Py_XDECREF(slot[r]);
            slot[r] = o;
        }
        return out;
    }
};

/* Python's signals while a step runs: the host asks now and then (stop_signals.h), the
   poll takes the GIL and runs the handlers; an exception one raises (KeyboardInterrupt
   from Ctrl-C) stops the step, which commits nothing, and is raised once the run is
   over. Handlers run only in the main thread; elsewhere the poll never stops. */
struct PythonSignals {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;   /* the exception raised */

    static bool poll(void *arg)
    {
        auto *self = static_cast<PythonSignals *>(arg);
        if (self->type != nullptr) return true;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        PyErr_Fetch(&self->type, &self->value, &self->trace);
        return true;
    }

    /* With the GIL: raises the exception a handler raised, if any. */
    void raise_caught()
    {
        if (type == nullptr) return;
        PyErr_Restore(type, value, trace);
        type = value = trace = nullptr;
        throw py::error_already_set();
    }
};

/* A signal handler that calls zyn.run while a run polls would wait for its own lock. */
thread_local bool t_in_run = false;

/* The poll is set for one run and taken away however the run ends. */
struct PolledRun {
    explicit PolledRun(PythonSignals *s)
    {
        t_in_run = true;
        zyn::set_stop_poll(&PythonSignals::poll, s);
    }
    ~PolledRun()
    {
        zyn::set_stop_poll(nullptr, nullptr);
        t_in_run = false;
    }
};

/* Unregisters the memory libraries of one run however it ends. */
struct StoreRegistrations {
    std::vector<std::string> folders;
    ~StoreRegistrations()
    {
        for (const std::string &f : folders) zyn::unregister_memory_store(f);
    }
};

struct RunOutcome {
    std::vector<int> codes;
    bool program_errors = false;
    std::string log;
};

py::tuple run(const std::string &program, const std::map<std::string, std::map<std::string, std::shared_ptr<Table>>> &memory,
              const std::map<std::string, std::string> &folders, const std::vector<std::pair<std::string, std::string>> &settings,
              const std::string &module_path)
{
    std::map<std::string, std::shared_ptr<zyn::MemoryStore>> stores;
    for (const auto &[lib, members] : memory) {
        auto store = std::make_shared<zyn::MemoryStore>();
        for (const auto &[name, t] : members) {
            if (!t) throw py::value_error("data set " + name + " of library " + lib + " is not a table");
            t->frozen = true;
            store->put(name, t->table);
        }
        stores[lib] = std::move(store);
    }

    if (t_in_run) throw std::runtime_error("zyn.run was called while a run of this thread polls its signals "
                                           "(from a signal handler?); runs do not nest");
    RunOutcome outcome;
    std::string failure;
    bool bad_setting = false;   /* the failure is a setting the host refused */
    PythonSignals signals;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> one_session(zyn::session_mutex());
        PolledRun polled(&signals);
        StoreRegistrations registered;
        std::ostringstream log;
        try {
            zyn::Session session;
            session.set_log(&log);
            for (const auto &[lib, folder] : folders) session.assign_library(lib, folder);
            for (const auto &[lib, store] : stores) {
                registered.folders.push_back(zyn::register_memory_store(store));
                zyn::assign_library(lib, registered.folders.back());
            }
            for (const auto &[name, value] : settings) {
                bad_setting = true;
                session.set(name, value);
                bad_setting = false;
            }
            session.load_module(module_path);
            for (const zyn::StepResult &r : session.run_program(program)) outcome.codes.push_back(r.end_code);
            outcome.program_errors = session.had_program_errors();
            session.set_log(nullptr);
        } catch (const std::exception &e) {
            failure = e.what();
        }
        outcome.log = log.str();
    }
    signals.raise_caught();
    if (!failure.empty()) {
        if (bad_setting) throw py::value_error(failure);
        throw std::runtime_error(failure);
    }

    py::dict outputs;
    for (const auto &[lib, store] : stores) {
        py::dict members;
        for (const std::string &m : store->written()) {
            auto t = std::make_shared<Table>();
            t->table = std::const_pointer_cast<MemoryTable>(store->get(m));
            t->frozen = true;
            t->frozen_output = true;
            members[py::str(m)] = t;
        }
        outputs[py::str(lib)] = members;
    }
    return py::make_tuple(outcome.codes, outcome.program_errors, outcome.log, outputs);
}

}  // namespace

std::shared_ptr<const zyn::MemoryTable> frozen_memory_table(py::handle table)
{
    auto t = py::cast<std::shared_ptr<Table>>(table);
    if (!t) throw py::type_error("a zyn._zyn.Table is needed");
    t->frozen = true;
    return t->table;
}

PYBIND11_MODULE(_zyn, m)
{
    m.doc() = "The host of zyn, embedded: memory tables and program runs.";
    m.attr("__version__") = ZYN_VERSION;
    /* The end codes a step can end with, by name (END_OK ...). */
    py::dict end_codes;
    for (const auto &[name, code] : {std::pair<const char *, int>{"END_OK", END_OK},
                                     {"END_NOTHING_SCORED", END_NOTHING_SCORED},
                                     {"END_DATA_MISFIT", END_DATA_MISFIT},
                                     {"END_HOST_FAILED", END_HOST_FAILED},
                                     {"END_NO_MEMORY", END_NO_MEMORY},
                                     {"END_STATEMENTS", END_STATEMENTS}})
        end_codes[py::str(name)] = code;
    m.attr("end_codes") = end_codes;
    py::class_<Table, std::shared_ptr<Table>>(m, "Table")
        .def(py::init<>())
        .def("add_numeric", &Table::add_numeric, py::arg("name"), py::arg("kind"), py::arg("values"))
        .def("add_text", &Table::add_text, py::arg("name"), py::arg("values"), py::arg("missing"))
        .def("add_category", &Table::add_category, py::arg("name"), py::arg("codes"), py::arg("categories"))
        .def_property_readonly("rows", &Table::rows)
        .def("columns", &Table::columns)
        .def("numbers", &Table::numbers)
        .def("whole_numbers", &Table::whole_numbers)
        .def("runs", &Table::runs)
        .def("texts", &Table::texts);
    m.def("run", &run, py::arg("program"), py::arg("memory"), py::arg("folders"), py::arg("settings"),
          py::arg("module"));
    bind_loaded_rules(m);
}
