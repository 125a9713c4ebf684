/*
** bench_io_floor: what a CARTREC run costs with no scoring at all. Opens DATA= and OUT=
** through the host's data set layer inside a step, reads every observation with the
** module's own sequence of routine-table calls (bind ID, TARGET and time, ds_read_begin,
** read_next, rec_get) and writes as many OUT= rows (ID, RULEID) as the real run wrote,
** spread evenly over the customers as they are read.
**
**   bench_io_floor --data tx.csv --out out.csv --rows 123456 --baskets 100000
*/
#include <CLI/CLI.hpp>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/services.h"
#include "session/session.h"
#include "dataset/dataset.h"

namespace {

// Measures the input and output share of a run by reading transactions and writing a requested
// number of rows without matching anything. Inside a session step, the ID, item and optional time
// variables are bound to local buffers, and a change of ID closes one customer and triggers the
// rows due by then. One pass routine serves three uses: the whole data set, a part of it, or the
// search for the next customer's start. With several threads the host drives that routine through
// callbacks and the counts come back in its total; otherwise it is called directly. The counts and
// elapsed time end up in one RESULT line.
struct FloorOptions {
    std::string data, out, id = "cust", item = "item", time;
    int64_t rows = 0, baskets = 0;
    int32_t threads = 1;
};

// Also serves as the running state of a pass: rows and baskets decide how many rows are due next,
// so it has to be cleared before a pass starts over.
struct FloorResult {
    int64_t observations = 0, baskets = 0, rows = 0;
    double seconds = 0;
};

// Turns a failing status into an exception, which main catches inside the step and reports as the
// failure text.
void check(int32_t st, const char *what)
{
    if (host_failed(st)) throw std::runtime_error(std::string(what) + " failed with status " + std::to_string(st));
}

int32_t find_var(const host_services *svc, host_ds *ds, const std::string &name)
{
    int32_t num = 0;
    if (svc->ds_find_var(ds, name.data(), (int32_t)name.size(), &num, 0) != 0)
        throw std::runtime_error("variable " + name + " not found");
    return num;
}

// Has to run inside a session step. Problems are thrown as exceptions, and res is filled as the
// reading goes on.
void floor_run(const FloorOptions &o, FloorResult &res)
{
    const host_services *svc = &zyn::service_table();
    std::string error;
    zyn::DatasetName in_name{"", "", o.data, true}, out_name{"", "", o.out, true};
    host_ds *ds = zyn::open_input(in_name, {}, &error);
    if (!ds) throw std::runtime_error(error);
    host_ds *out = zyn::open_output(out_name, {}, &error);
    if (!out) throw std::runtime_error(error);

    int32_t id_num = find_var(svc, ds, o.id), item_num = find_var(svc, ds, o.item);
    // Zero stands for "no time variable"; the record set's size and the third binding both depend
    // on it.
    int32_t time_num = o.time.empty() ? 0 : find_var(svc, ds, o.time);
    attr_rec id_attr, item_attr;
    std::memset(&id_attr, 0, sizeof id_attr);
    std::memset(&item_attr, 0, sizeof item_attr);
    check(svc->var_info(ds, id_num, &id_attr), "var_info");
    check(svc->var_info(ds, item_num, &item_attr), "var_info");
    // A numeric ID is held as an 8-byte double, a character ID in its declared length. This length
    // also governs the comparison and copying of IDs below.
    const int32_t id_len = id_attr.type == VAR_NUMERIC ? 8 : id_attr.length;
    const int32_t width = item_attr.text_width;

    // rec_get refills cur for each observation, while basket_id keeps the ID of the open customer.
    // The buffers are bound by address, so they must not be resized after the binding.
    std::vector<uint8_t> cur(id_len), basket_id(id_len);
    // The text is bound at offset 2, which leaves two spare bytes on either side of it.
    std::vector<char> target(width + 4);
    double time_value = 0;

    host_recset *rs = nullptr;
    // The count has to agree with the bindings that follow: ID and item, plus time when there is
    // one.
    check(svc->rec_create(ds, time_num ? 3 : 2, &rs), "rec_create");
    check(svc->rec_bind_var(rs, id_num, 0, cur.data(), id_len, BIND_INTERNAL, 0, 0), "rec_bind_var");
    check(svc->rec_bind_var(rs, item_num, 0, target.data() + 2, width, BIND_TEXT, 0, 0), "rec_bind_var");
    if (time_num)
        check(svc->rec_bind_var(rs, time_num, 0, &time_value, 8, BIND_INTERNAL, 0, 0), "rec_bind_var");
    check(svc->rec_bind_done(rs), "rec_bind_done");

    /* OUT=: the ID with DATA='s attributes, then RULEID, as the module declares them. */
    std::vector<uint8_t> row_id(id_len);
    // Bound by address like row_id, so a row is written by changing these two and then calling
    // rec_put.
    double rule_id = 0;
    host_outset *os = nullptr;
    check(svc->out_create(out, 2, 0, &os), "out_create");
    check(svc->out_add_var(os, &id_attr, 0, row_id.data(), id_len, 0, 0), "out_add_var");
    attr_rec ra;
    std::memset(&ra, 0, sizeof ra);
    // Comes before the fields are filled in, so that the initialisation cannot overwrite them.
    check(svc->var_attr_init(&ra), "var_attr_init");
    ra.type = VAR_NUMERIC;
    ra.length = 8;
    ra.out_kind = 8;
    ra.out_prec = 0;
    ra.name = "RULEID";
    ra.name_len = 6;
    ra.label = "Rule ID";
    ra.label_len = 7;
    check(svc->out_add_var(os, &ra, 0, &rule_id, 8, 0, 0), "out_add_var");
    check(svc->out_finish(os), "out_finish");
    ds_access oblk;
    std::memset(&oblk, 0, sizeof oblk);
    oblk.ds = out;

    // Writes one row in two stages: rec_put takes the bound values, then the data set's own write
    // stores the record. A bad status or a raised attention flag goes through io_status, whose
    // answer decides whether the row counts as failed.
    auto write_row = [&](const uint8_t *id) {
        std::memcpy(row_id.data(), id, (size_t)id_len);
        // Rule numbers cycle from 1 to 100000: row 0 gets 1, row 99999 gets 100000 and row 100000
        // gets 1 again.
        rule_id = (double)(res.rows % 100000 + 1);
        int32_t st = svc->rec_put(os, 0);
        if (st == 0) {
            st = out->write(&oblk);
            out->status = st;
            if (st != 0 || out->attention != 0) st = svc->io_status(&oblk, st, IO_OP_WRITE);
        }
        check(st, "write");
        ++res.rows;
    };
    /* A customer's rows at once, as the module hands them over when the host offers
       rec_put_rows; row by row otherwise. */
    std::vector<double> pending;
    auto write_rows = [&](const uint8_t *id, int64_t n) {
        if (svc->rec_put_rows == nullptr) {
            while (n-- > 0) write_row(id);
            return;
        }
        // One copy is enough, since the rows written by this call share the same customer.
        std::memcpy(row_id.data(), id, (size_t)id_len);
        while (n > 0) {
            // Blocks hold at most 512 rows, so 1200 rows go out as 512, 512 and 176.
            int32_t k = (int32_t)std::min<int64_t>(n, 512);
            pending.resize((size_t)k);
            for (int32_t i = 0; i < k; ++i) pending[(size_t)i] = (double)((res.rows + i) % 100000 + 1);
            int32_t written = 0;
            check(svc->rec_put_rows(os, &oblk, 1, pending.data(), k, &written), "write");
            res.rows += written;
            n -= k;
        }
    };
    /* Rows due after basket b: rows * b / baskets (all remaining ones at the end). */
    auto close_basket = [&](const uint8_t *id) {
        // Counted first, so the share below includes the customer being closed. With 10 rows over
        // 4 baskets the amounts due are 2, 5, 7 and 10, so the customers get 2, 3, 2 and 3 rows.
        // The 128-bit product keeps large counts from overflowing.
        ++res.baskets;
        int64_t due = o.baskets > 0 ? (int64_t)((__int128)o.rows * res.baskets / o.baskets) : 0;
        // Needed when the data holds more customers than --baskets states, as the share would then
        // exceed the requested rows.
        if (due > o.rows) due = o.rows;
        if (res.rows < due) write_rows(id, due - res.rows);
    };

    /* One pass over the rows DATA= holds: the whole of it, or a part that the host cut
       at a customer (--threads). `find` only reads on to the first row of the next
       customer (1; 0 at the end). */
    auto pass = [&](bool find) -> int32_t {
        host_recset *prs = rs;
        if (svc->ds_read_begin(ds, 1) != 0) return -1;
        ds_access blk;
        std::memset(&blk, 0, sizeof blk);
        blk.ds = ds;
        // Stays false until the first observation, so the empty basket_id is not taken for a
        // customer and empty input writes no rows.
        bool open = false;
        for (;;) {
            int32_t st = ds->read_next(&blk);
            if (st != 0) st = svc->io_status(&blk, st, IO_OP_READ);
            if (st == 0) st = svc->rec_get(prs, 0);
            // Tested before the failure checks, so that the end of the data leaves the loop
            // normally.
            if (host_is_eod(st)) break;
            // While searching, a failure goes back to the caller as a status; in a reading pass
            // the check below throws instead.
            if (find && host_failed(st)) return st;
            check(st, "read");
            ++res.observations;
            // Compares neighbouring rows only, so a customer's rows must stand together; an ID
            // that returns later counts as another basket.
            if (!open || std::memcmp(cur.data(), basket_id.data(), (size_t)id_len) != 0) {
                // The first row opens a customer, and the first row with a different ID ends the
                // search.
                if (find && open) return 1;
                if (open) close_basket(basket_id.data());
                std::memcpy(basket_id.data(), cur.data(), (size_t)id_len);
                open = true;
            }
        }
        if (find) return 0;
        if (open) close_basket(basket_id.data());
        // Left to the single pass, because a part knows only its own row count and would take the
        // rows of the other parts for missing ones.
        if (o.threads <= 1 && res.rows < o.rows) write_rows(basket_id.data(), o.rows - res.rows);
        return 0;
    };
    if (o.threads <= 1) {
        pass(false);
    } else {
        // Carries the pass routine and the result through the untyped owner pointer, since the
        // callbacks below capture nothing. It must outlive parts_run, as must the locals that pass
        // refers to.
        struct Calls {
            std::function<int32_t(bool)> pass;
            FloorResult *res;
        } calls{pass, &res};
        host_parts hp{};
        hp.size = sizeof hp;
        hp.owner = &calls;
        hp.find_start = [](void *owner, host_ds *) { return static_cast<Calls *>(owner)->pass(true); };
        /* A part counts what it did in the tally (its observations as `scored`). */
        hp.score_part = [](void *owner, host_ds *, int32_t, part_tally *t) {
            Calls *c = static_cast<Calls *>(owner);
            *c->res = FloorResult{};
            int32_t rc = c->pass(false);
            t->customers = c->res->baskets;
            t->rows = c->res->rows;
            t->scored = c->res->observations;
            t->observed = 1;
            return rc;
        };
        int32_t rc = svc->parts_run(ds, &hp);
        // The host did not divide the data, so the counts are cleared and the whole of it is read
        // in one pass.
        if (rc == PARTS_NOT_CUT) {
            res = FloorResult{};
            pass(false);
        } else if (rc != 0) {
            throw std::runtime_error("the parts ended with code " + std::to_string(rc));
        } else {
            // Taken from the host's total, because res is reset for each part and does not hold
            // the sum.
            res.baskets = hp.total.customers;
            res.rows = hp.total.rows;
            res.observations = hp.total.scored;
        }
    }
    check(svc->rec_free(rs), "rec_free");
    check(svc->ds_read_end(ds), "ds_read_end");
}

}  // namespace

int main(int argc, char **argv)
{
    FloorOptions o;
    CLI::App app{"Reads DATA= and writes OUT= rows through the host's data set layer, no scoring"};
    app.add_option("--data", o.data, "DATA= CSV")->required();
    app.add_option("--out", o.out, "OUT= CSV")->required();
    app.add_option("--rows", o.rows, "OUT= rows to write");
    app.add_option("--baskets", o.baskets, "customers in DATA= (spreads the rows evenly)");
    app.add_option("--id", o.id, "ID variable");
    app.add_option("--item", o.item, "TARGET variable");
    app.add_option("--time", o.time, "SEQUENCE variable (also read)");
    app.add_option("--threads", o.threads, "read DATA= in this many parts at once (THREADS=)");
    // Returns from main by itself on a bad option or a request for help.
    CLI11_PARSE(app, argc, argv);

    FloorResult res;
    std::string failure;
    auto t0 = std::chrono::steady_clock::now();
    try {
        zyn::Session session;
        // Set before the step starts, so that the thread count is in place when the parts are
        // requested.
        session.set("THREADS", std::to_string(o.threads));
        int code = session.run_in_step([&] {
            // Catches inside the step, so that an exception from floor_run does not travel through
            // run_in_step.
            try {
                floor_run(o, res);
            } catch (const std::exception &e) {
                failure = e.what();
            }
        });
        // An earlier failure text is kept, as it says more than the code; -1 is the code of a step
        // that ran through.
        if (failure.empty() && code != -1) failure = "the step ended with code " + std::to_string(code);
    } catch (const std::exception &e) {
        failure = e.what();
    }
    // Read after the try block has destroyed the session, so the time covers its start, the step
    // and its shutdown.
    res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!failure.empty()) {
        std::fprintf(stderr, "bench_io_floor: %s\n", failure.c_str());
        return 1;
    }
    std::printf("RESULT observations=%" PRId64 " baskets=%" PRId64 " rows=%" PRId64 " total_s=%.6f\n",
                res.observations, res.baskets, res.rows, res.seconds);
    return 0;
}
