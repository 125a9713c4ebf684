/*
** zyn._zyn.baskets: the rows of a zyn.Rules call read into a Baskets (loaded_baskets.h).
**
** The customers come numbered by the package (Customers), or as one int64 ID column that
** is numbered here by run. The items come as an object column (str, missing values as
** None or NaN), a categorical column's codes and categories, texts the package made, or
** numbers. Texts are copied into blocks of the call's own: reading a str needs the GIL,
** so an object column is read with the GIL held, on several threads for a long column
** (the GIL stays with the calling thread, which only waits: no Python code runs and no
** object changes meanwhile; only a str's own bytes are read off the calling thread).
** Everything else is read with the GIL released.
*/
#include "loaded_baskets.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "dataset/value_text.h"

namespace py = pybind11;

namespace {

/* Rows a thread reads at least. */
constexpr size_t k_rows_per_range = 16384;
/* Fewer rows are read without releasing the GIL: for them, the release and taking it
   back again (while other Python threads want it) costs more than the reading. */
constexpr size_t k_rows_unlocked = 65536;

/* The GIL released for a read of n rows, unless it is a short one. */
struct Unlocked {
    std::optional<py::gil_scoped_release> release;
    explicit Unlocked(size_t n)
    {
        if (n >= k_rows_unlocked) release.emplace();
    }
};

using Int64s = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

char *new_block(Baskets &b, size_t bytes)
{
    b.blocks.push_back(std::make_unique<char[]>(std::max<size_t>(bytes, 1)));
    return b.blocks.back().get();
}

/* The read order of the items (`rows`: the item row of every row read, or None: in
   order), checked against the items' length. */
std::vector<int64_t> read_order(const py::object &rows, size_t count, size_t items)
{
    if (rows.is_none()) {
        if (count != items) throw py::value_error("items: one item per row is needed");
        return {};
    }
    auto r = py::cast<Int64s>(rows);
    if (size_t(r.size()) != count) throw py::value_error("rows: one item row per row read is needed");
    std::vector<int64_t> out(r.data(), r.data() + count);
    for (int64_t v : out)
        if (v < 0 || size_t(v) >= items) throw py::value_error("rows: an item row out of range");
    return out;
}

/* A str whose UTF-8 bytes can be read without a call: an exact str of ASCII. */
inline bool plain_ascii(PyObject *o)
{
    return PyUnicode_CheckExact(o) && PyUnicode_IS_COMPACT_ASCII(o);
}

/* Copies a text of a few bytes, as items mostly are, without a call: two fixed-size
   copies that overlap, reading nothing beyond the text. */
inline void copy_text(char *to, const char *from, size_t len)
{
    if (len >= 8 && len <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + len - 8, from + len - 8, 8);
    } else if (len >= 4 && len < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + len - 4, from + len - 4, 4);
    } else if (len < 4) {
        for (size_t j = 0; j < len; ++j) to[j] = from[j];
    } else {
        std::memcpy(to, from, len);
    }
}

/* Marks an item left to the calling thread. */
const char k_rest = 0;

inline bool missing_object(PyObject *o)
{
    return o == Py_None || (PyFloat_CheckExact(o) && std::isnan(PyFloat_AS_DOUBLE(o)));
}

/*
** Object items. `missing_empty`: None and NaN are missing items (empty texts), any other
** object that is not a str makes the column one the package reads its own way (false
** back); otherwise every object is read as its str(). Called with the GIL held.
*/
bool read_objects(Baskets &b, const py::array &given, const std::vector<int64_t> &order, bool missing_empty,
                  int threads)
{
    if (given.dtype().kind() != 'O') throw py::type_error("items: an object array is needed");
    py::array values = py::array::ensure(given, py::array::c_style);
    PyObject *const *objs = static_cast<PyObject *const *>(values.data());
    size_t n = b.rows;
    b.items.resize(n);
    const int64_t *read = order.empty() ? nullptr : order.data();
    auto at = [objs, read](size_t i) { return objs[read == nullptr ? i : size_t(read[i])]; };
    std::string_view *views = b.items.data();

    /* Plain ASCII texts and missing values on the threads, each into a block of its
       own; the rest marked (k_rest) for this thread. */
    size_t parts = range_threads(n, threads);
    std::vector<char *> blocks(parts, nullptr);
    std::vector<size_t> bytes(parts, 0);
    std::vector<std::pair<size_t, size_t>> ranges(parts);
    for (size_t k = 0; k < parts; ++k) ranges[k] = {n * k / parts, n * (k + 1) / parts};
    /* the blocks are made by this thread (new_block changes b.blocks), sized first */
    over_ranges(parts, parts, [&](size_t k0, size_t k1) {
        for (size_t k = k0; k < k1; ++k) {
            size_t total = 0;
            for (size_t i = ranges[k].first; i < ranges[k].second; ++i) {
                PyObject *o = at(i);
                if (plain_ascii(o)) total += size_t(PyUnicode_GET_LENGTH(o));
            }
            bytes[k] = total;
        }
    });
    for (size_t k = 0; k < parts; ++k) blocks[k] = new_block(b, bytes[k]);
    std::vector<size_t> left(parts, 0);
    over_ranges(parts, parts, [&](size_t k0, size_t k1) {
        for (size_t k = k0; k < k1; ++k) {
            char *to = blocks[k];
            size_t kept_back = 0;
            for (size_t i = ranges[k].first, end = ranges[k].second; i < end; ++i) {
                PyObject *o = at(i);
                if (plain_ascii(o)) {
                    size_t len = size_t(PyUnicode_GET_LENGTH(o));
                    copy_text(to, static_cast<const char *>(PyUnicode_DATA(o)), len);
                    views[i] = std::string_view(to, len);
                    to += len;
                } else if (missing_empty && missing_object(o)) {
                    views[i] = std::string_view();
                } else {
                    views[i] = std::string_view(&k_rest, 0);
                    ++kept_back;
                }
            }
            left[k] = kept_back;
        }
    });

    /* The rest: other str (their UTF-8 made by Python), or str() of an object. */
    size_t count = 0;
    for (size_t k : left) count += k;
    if (count == 0) return true;
    std::vector<size_t> rest;
    rest.reserve(count);
    for (size_t i = 0; i < n; ++i)
        if (b.items[i].data() == &k_rest) rest.push_back(i);
    std::vector<py::object> made;
    std::vector<std::string_view> utf8(rest.size());
    size_t total = 0;
    for (size_t j = 0; j < rest.size(); ++j) {
        PyObject *o = at(rest[j]);
        if (!PyUnicode_Check(o)) {
            if (missing_empty) return false;
            made.push_back(py::str(py::handle(o)));
            o = made.back().ptr();
        }
        Py_ssize_t len = 0;
        const char *s = PyUnicode_AsUTF8AndSize(o, &len);
        if (s == nullptr) throw py::error_already_set();
        utf8[j] = std::string_view(s, size_t(len));
        total += size_t(len);
    }
    char *to = new_block(b, total);
    for (size_t j = 0; j < rest.size(); ++j) {
        std::memcpy(to, utf8[j].data(), utf8[j].size());
        b.items[rest[j]] = std::string_view(to, utf8[j].size());
        to += utf8[j].size();
    }
    return true;
}

/* A categorical column's items: its codes (-1: missing, an empty text) and the texts of
   its categories. */
void read_categories(Baskets &b, const py::array &codes_in, const py::object &categories,
                     const std::vector<int64_t> &order, int threads)
{
    std::vector<std::string> names = py::cast<std::vector<std::string>>(categories);
    auto codes = py::cast<Int64s>(codes_in);
    size_t total = 0;
    for (const std::string &s : names) total += s.size();
    char *to = new_block(b, total);
    std::vector<std::string_view> views;
    views.reserve(names.size());
    for (const std::string &s : names) {
        std::memcpy(to, s.data(), s.size());
        views.emplace_back(to, s.size());
        to += s.size();
    }
    const int64_t *c = codes.data();
    size_t n = b.rows, count = views.size();
    b.items.resize(n);
    std::atomic<bool> bad{false};
    {
        Unlocked unlocked(n);
        over_ranges(n, range_threads(n, threads), [&](size_t first, size_t end) {
            for (size_t i = first; i < end; ++i) {
                int64_t k = c[order.empty() ? i : size_t(order[i])];
                if (k == -1) b.items[i] = std::string_view();
                else if (k >= 0 && size_t(k) < count) b.items[i] = views[size_t(k)];
                else bad = true;
            }
        });
    }
    if (bad) throw py::value_error("items: a category code out of range");
}

/* Numeric items: each the number's text right-aligned in its width, as a numeric TARGET
   is read. */
void read_numbers(Baskets &b, const py::array &values, const std::string &kind, int threads)
{
    auto numbers = py::cast<Doubles>(values);
    if (size_t(numbers.size()) != b.rows) throw py::value_error("items: one item per row is needed");
    const double *v = numbers.data();
    const size_t width = size_t(zyn::NUMERIC_TEXT_WIDTH);
    size_t n = b.rows;
    char *to = new_block(b, n * width);
    b.items.resize(n);
    zyn::ValueKind k = kind == "integer" ? zyn::ValueKind::integer : zyn::ValueKind::number;
    Unlocked unlocked(n);
    over_ranges(n, range_threads(n, threads), [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            zyn::format_numeric_text(v[i], k, -1, to + i * width, int(width));
            b.items[i] = std::string_view(to + i * width, width);
        }
    });
}

/* The customers of one int64 ID column, numbered by run; false when a customer's rows
   are not adjacent (a value met again after others). */
bool number_runs(Baskets &b, const py::array &ids_in)
{
    auto ids = py::cast<Int64s>(ids_in);
    size_t n = size_t(ids.size());
    const int64_t *v = ids.data();
    b.rows = n;
    b.number.resize(n);
    Unlocked unlocked(n);
    size_t runs = n == 0 ? 0 : 1;
    for (size_t i = 1; i < n; ++i) runs += v[i] != v[i - 1];
    b.starts.resize(runs);
    b.first_id.resize(runs);
    int64_t *number = b.number.data(), *starts = b.starts.data(), *first = b.first_id.data();
    bool rising = true;
    int64_t c = -1;
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || v[i] != v[i - 1]) {
            if (i != 0 && v[i] < v[i - 1]) rising = false;
            ++c;
            starts[c] = int64_t(i);
            first[c] = v[i];
        }
        number[i] = c;
    }
    if (rising) return true;
    std::vector<int64_t> seen(b.first_id);
    std::sort(seen.begin(), seen.end());
    return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

/*
** baskets(customers, starts, items, kind, categories, rows, times, threads): starts None
** means `customers` is one int64 ID column to number here by run; else `customers` is
** the number of every row read and `starts` each customer's first row. kind: "objects"
** (an object column; missing values None or NaN), "string" (texts the package made),
** "categories" (items: the codes, categories: the texts), "integer" or "number". rows:
** the item row of every row read (objects, categories), None: in order. times: one per
** row read, or None. None comes back when the rows cannot be read so (runs not
** adjacent; an object that is neither a str nor missing): the package reads them its
** own way.
*/
py::object make_baskets(const py::array &customers, const py::object &starts, const py::array &items,
                        const std::string &kind, const py::object &categories, const py::object &rows,
                        const py::object &times, int threads)
{
    if (starts.is_none() && kind == "objects" && rows.is_none() && times.is_none())
        return py::cast(baskets_by_run(customers, items, threads));
    auto b = std::make_unique<Baskets>();
    if (starts.is_none()) {
        if (!rows.is_none()) throw py::value_error("rows: not with customers numbered by run");
        if (!number_runs(*b, customers)) return py::none();
        b->by_run = true;
    } else {
        auto number = py::cast<Int64s>(customers);
        auto first = py::cast<Int64s>(starts);
        b->rows = size_t(number.size());
        b->number.assign(number.data(), number.data() + b->rows);
        b->starts.assign(first.data(), first.data() + first.size());
        for (size_t i = 0; i < b->rows; ++i) {
            int64_t c = b->number[i];
            if (c < 0 || size_t(c) >= b->starts.size() || (i != 0 && c < b->number[i - 1]))
                throw py::value_error("customers: numbers from 0, ascending, one per customer start");
        }
    }
    bool numbers = kind == "integer" || kind == "number";
    if (numbers && !rows.is_none()) throw py::value_error("rows: not with numeric items");
    size_t item_rows = kind == "categories" ? size_t(py::cast<Int64s>(items).size()) : size_t(items.size());
    std::vector<int64_t> order = read_order(rows, b->rows, item_rows);
    if (kind == "objects" || kind == "string") {
        if (!read_objects(*b, items, order, kind == "objects", threads)) return py::none();
    } else if (kind == "categories") {
        read_categories(*b, items, categories, order, threads);
    } else if (numbers) {
        read_numbers(*b, items, kind, threads);
    } else {
        throw py::value_error("kind: objects, string, categories, integer or number");
    }
    if (!times.is_none()) {
        auto t = py::cast<Doubles>(times);
        if (size_t(t.size()) != b->rows) throw py::value_error("times: one time per row is needed");
        b->times.assign(t.data(), t.data() + b->rows);
    }
    return py::cast(std::move(b));
}

}  // namespace

std::unique_ptr<Baskets> baskets_by_run(const py::array &ids, const py::array &items, int threads)
{
    auto b = std::make_unique<Baskets>();
    if (!number_runs(*b, ids)) return nullptr;
    b->by_run = true;
    if (size_t(items.size()) != b->rows) throw py::value_error("items: one item per row is needed");
    if (!read_objects(*b, items, {}, true, threads)) return nullptr;
    return b;
}

size_t range_threads(size_t n, int threads)
{
    size_t most = threads > 0 ? size_t(std::min(threads, 256)) : size_t(zyn::default_score_threads());
    return std::max<size_t>(1, std::min(most, n / k_rows_per_range));
}

void bind_baskets(py::module_ &m)
{
    py::class_<Baskets>(m, "Baskets")
        .def_property_readonly("rows", [](const Baskets &b) { return b.rows; })
        .def_property_readonly("customers", [](const Baskets &b) { return b.starts.size(); })
        .def_property_readonly("by_run", [](const Baskets &b) { return b.by_run; });
    m.def("baskets", &make_baskets, py::arg("customers"), py::arg("starts"), py::arg("items"), py::arg("kind"),
          py::arg("categories"), py::arg("rows"), py::arg("times"), py::arg("threads"));
}
