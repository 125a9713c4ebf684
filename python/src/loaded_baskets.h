/*
** The baskets of one zyn.Rules call as the loaded set reads them (loaded_baskets.cpp):
** the customer of every row read, numbered by run, each customer's first row, the items'
** texts and the times, all held in memory of the call's own, so that scoring runs with
** the GIL released whatever the caller does to its DataFrame meanwhile.
*/
#ifndef ZYN_PYTHON_LOADED_BASKETS_H
#define ZYN_PYTHON_LOADED_BASKETS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loaded/loaded_rules.h"

struct Baskets {
    size_t rows = 0;
    std::vector<int64_t> number;        /* per row read: its customer, from 0 by run       */
    std::vector<int64_t> starts;        /* per customer: its first row in the transactions */
    /* Numbered here by run from one int64 ID column: first_id holds each customer's ID
       value, and the result's ID column is made here too. */
    bool by_run = false;
    std::vector<int64_t> first_id;
    std::vector<std::string_view> items;  /* per row read                                 */
    std::vector<std::unique_ptr<char[]>> blocks;   /* what the views point into           */
    std::vector<double> times;          /* per row read; empty unless timed               */

    zyn::TransactionsView view() const
    {
        zyn::TransactionsView v;
        v.rows = rows;
        v.customer = number.data();
        v.items = items.data();
        v.times = times.empty() ? nullptr : times.data();
        return v;
    }
};

/* Threads for work of n rows: `threads` (0: the default of a call), at most one per
   k_rows_per_range rows, at least 1. */
size_t range_threads(size_t n, int threads);

/* The baskets of one int64 ID column, numbered by run, and an object item column (str;
   None and NaN missing), read with the GIL held; null when they cannot be read so (a
   customer's rows not adjacent, an item neither a str nor missing). */
std::unique_ptr<Baskets> baskets_by_run(const pybind11::array &ids, const pybind11::array &items, int threads);

/* Adds the Baskets class and its maker, zyn._zyn.baskets (loaded_baskets.cpp). */
void bind_baskets(pybind11::module_ &m);

/* Runs f(first, end) over [0, n) cut into `parts` ranges, on as many threads (the
   calling one among them); one range runs inline. f must not throw. */
template <class F>
void over_ranges(size_t n, size_t parts, F f)
{
    parts = std::max<size_t>(1, std::min(parts, n));
    if (parts == 1) {
        f(size_t(0), n);
        return;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    for (size_t k = 1; k < parts; ++k) helpers.emplace_back(f, n * k / parts, n * (k + 1) / parts);
    f(size_t(0), n / parts);
    for (std::thread &t : helpers) t.join();
}

#endif
