/*
** Stand-ins for the statement parser and the data set layer, for the tests of the
** option checker, the variable descriptions and the parser start. A test builds the
** parse result by hand (StepBuilder), describes its data sets as lists of variables
** (FakeDs), runs the module code inside a step of the test host, and reads back the
** log one message at a time as the user reads it ("ERROR: DATA= data set not valid.").
*/
#ifndef TESTS_SYNTAX_FAKE_HOST_H
#define TESTS_SYNTAX_FAKE_HOST_H

#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "zyn/core/host_core.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/syntax/statements.h"

namespace syntax_test {

struct FakeVar {
    std::string name;
    int type;
    int length;
    int width;
    std::string format;
    std::string label;

    FakeVar(std::string n, int t, int len, int w, std::string fmt = "", std::string lab = "")
        : name(std::move(n)), type(t), length(len), width(w), format(std::move(fmt)), label(std::move(lab))
    {
    }
};

/* A data set: its public head first, so the module's handle is the FakeDs itself. */
struct FakeDs {
    host_ds head{};
    std::vector<FakeVar> vars;
    std::vector<std::vector<int32_t>> declared;   /* one entry per ds_declare_vars */
    int vars_done = 0;
    int closed = 0;
    int32_t fail_declare = 0;                      /* status ds_declare_vars returns */
    int32_t fail_info = 0;                         /* status var_info returns        */
    int32_t fail_done = 0;                         /* status ds_vars_done returns    */

    FakeDs() = default;
    explicit FakeDs(std::vector<FakeVar> v) : vars(std::move(v)) {}
    FakeDs(const FakeDs &) = delete;
    host_ds *ds() { return &head; }
};
static_assert(offsetof(FakeDs, head) == 0);

inline FakeDs *fake_of(host_ds *ds) { return reinterpret_cast<FakeDs *>(ds); }

/* What the fakes saw. */
struct Seen {
    std::vector<std::string> log;      /* log_msg messages as the log shows them        */
    std::vector<int32_t> rc;           /* log_rc statuses                               */
    std::vector<std::pair<int, int>> host_msgs;   /* log_host_msg (set, number)         */
    int components = 0;                /* component_create calls                        */
    int32_t component_status = 0;      /* what component_create returns               */
    int defaults = 0;                  /* parser_work_area calls                          */
    int parse_runs = 0;
    int32_t trace_mode = -1;           /* of the last parse_run                         */
    int callback_done = 0;
    name_callback_fn callback_seen = nullptr;   /* name_callback found in the context   */
    statement_record *result = nullptr;         /* what parse_run leaves in the context */
    int16_t fail_parse = 0;                     /* failed mark parse_run leaves         */
    int upcase_calls = 0;
};
inline Seen g_seen;

/* log_msg: each message as the user reads it in the log (the host's own formatting:
   "ERROR: " and the other prefixes, continuation lines indented), without the final
   line end. */
inline void fake_log_msg(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string out = zyn::format_message(fmt, ap);
    va_end(ap);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    g_seen.log.push_back(out);
}

inline void fake_log_rc(int32_t, int32_t st) { g_seen.rc.push_back(st); }
inline void fake_log_host_msg(int32_t set, int32_t n) { g_seen.host_msgs.emplace_back(set, n); }

inline int32_t fake_var_info(host_ds *ds, int32_t num, attr_rec *out)
{
    FakeDs *f = fake_of(ds);
    if (f->fail_info != 0) return f->fail_info;
    if (num < 1 || num > static_cast<int32_t>(f->vars.size())) return 0x1234;
    const FakeVar &v = f->vars[static_cast<size_t>(num - 1)];
    std::memset(out, 0x5A, sizeof(*out));   /* the module must not rely on the rest */
    out->name = v.name.data();
    out->name_len = static_cast<int16_t>(v.name.size());
    out->label = v.label.data();
    out->label_len = static_cast<int16_t>(v.label.size());
    out->type = static_cast<uint8_t>(v.type);
    out->length = v.length;
    out->text_width = static_cast<int16_t>(v.width);
    out->format = v.format.data();
    out->format_len = static_cast<int16_t>(v.format.size());
    return 0;
}

inline int32_t fake_ds_info(host_ds *ds, int32_t code, int64_t *out)
{
    if (code != DS_INFO_VAR_COUNT) return 0x1234;
    *out = static_cast<int64_t>(fake_of(ds)->vars.size());
    return 0;
}

inline int32_t fake_declare(host_ds *ds, int32_t code, const int32_t *nums, int32_t count)
{
    FakeDs *f = fake_of(ds);
    EXPECT_EQ(code, DS_DECLARE_READ);
    f->declared.emplace_back(nums, nums + count);
    return f->fail_declare;
}

inline int32_t fake_vars_done(host_ds *ds)
{
    fake_of(ds)->vars_done++;
    return fake_of(ds)->fail_done;
}

inline int32_t fake_close(host_ds *ds, int32_t)
{
    fake_of(ds)->closed++;
    return 0;
}

inline void fake_prep_1(host_task *) {}
inline void fake_prep_2(host_task *, void **v) { *v = &g_seen; }
inline void *fake_prep_value() { return &g_seen; }
inline void fake_prep_6(int32_t, int32_t) {}

inline int32_t fake_component_create(const void *, void **out, host_task *, void *)
{
    g_seen.components++;
    if (g_seen.component_status != 0) return g_seen.component_status;
    *out = &g_seen;
    return 0;
}

inline void *fake_parser_default()
{
    g_seen.defaults++;
    return &g_seen;
}

inline void fake_parse_run(grammar_descriptor *, parse_context *pc, int32_t trace, int32_t, int32_t, int32_t)
{
    g_seen.parse_runs++;
    g_seen.trace_mode = trace;
    g_seen.callback_seen = pc->name_callback;
    pc->record = g_seen.result;
    pc->failed = g_seen.fail_parse;
}

/* item_text: the item's text cut or blank-padded to the width; returns the bytes copied. */
inline int32_t fake_item_text(const parse_item *item, char *dest, int32_t width, int32_t)
{
    int32_t n = item->len < width ? item->len : width;
    std::memcpy(dest, item->text, static_cast<size_t>(n));
    std::memset(dest + n, ' ', static_cast<size_t>(width - n));
    return n;
}

inline void fake_callback_done(name_callback_fn) { g_seen.callback_done++; }

inline void fake_text_upcase(char *text, int32_t len)
{
    g_seen.upcase_calls++;
    for (int32_t i = 0; i < len; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
}

/* Installs every fake for the life of the scope and clears what they saw. */
class FakeHost {
public:
    FakeHost()
    {
        g_seen = Seen{};
        s_->log_msg = fake_log_msg;
        s_->log_rc = fake_log_rc;
        s_->log_host_msg = fake_log_host_msg;
        s_->var_info = fake_var_info;
        s_->ds_info = fake_ds_info;
        s_->ds_declare_vars = fake_declare;
        s_->ds_vars_done = fake_vars_done;
        s_->ds_close = fake_close;
        s_->parse_attach_task = fake_prep_1;
        s_->parse_task_value = fake_prep_2;
        s_->parse_value_248 = fake_prep_value;
        s_->parse_value_240 = fake_prep_value;
        s_->parse_value_264 = fake_prep_value;
        s_->parse_set_mode = fake_prep_6;
        s_->component_create = fake_component_create;
        s_->parser_work_area = fake_parser_default;
        s_->parse_run = fake_parse_run;
        s_->item_text = fake_item_text;
        s_->parse_callback_done = fake_callback_done;
        s_->text_upcase = fake_text_upcase;
    }
    host_services *operator->() { return s_.operator->(); }

private:
    zyn::test::ScopedServices s_;
};

/* A parse result built by hand. */
class StepBuilder {
public:
    StepBuilder()
    {
        rec_.slots = &slots_;
        g_seen.result = &rec_;
    }
    StepBuilder(const StepBuilder &) = delete;

    StepBuilder &ds(int slot, FakeDs &d)
    {
        slots_.slot[slot].given = 1;
        slots_.slot[slot].value.ds = d.ds();
        return *this;
    }
    StepBuilder &vars(int slot, std::vector<int32_t> nums)
    {
        lists_.push_back(std::move(nums));
        slots_.slot[slot].given = 1;
        slots_.slot[slot].value.count = static_cast<int32_t>(lists_.back().size());
        slots_.slot[slot].aux = lists_.back().data();
        return *this;
    }
    StepBuilder &number(int slot, double v)
    {
        slots_.slot[slot].given = 1;
        slots_.slot[slot].value.number = v;
        return *this;
    }
    StepBuilder &flag(int n)
    {
        statement_set_flag(&rec_, n);
        return *this;
    }
    /* A HIERARCHY data set; null for one that could not be opened. */
    StepBuilder &hier(FakeDs *d)
    {
        node_slots_.emplace_back();
        if (d != nullptr) {
            node_slots_.back().slot[SLOT_DATA].given = 1;
            node_slots_.back().slot[SLOT_DATA].value.ds = d->ds();
        }
        nodes_.emplace_back();
        nodes_.back().slots = &node_slots_.back();
        if (!nodes_.empty() && nodes_.size() > 1) nodes_[nodes_.size() - 2].next = &nodes_.back();
        rec_.hierarchy = &nodes_.front();
        return *this;
    }
    statement_record *record() { return &rec_; }

private:
    option_slots slots_{};
    statement_record rec_{};
    std::deque<std::vector<int32_t>> lists_;
    std::deque<option_slots> node_slots_;
    std::deque<hierarchy_node> nodes_;
};

}  // namespace syntax_test

#endif
