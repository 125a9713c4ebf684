/*
** The statement parser's entries of the routine table: the preparation steps and
** service components the module asks for before parsing (they hold nothing the parser
** needs, but keep their contracts: values are kept, handles are real objects), the
** parse itself, and the copying of a name item's text.
*/
#include <cstring>

#include "../core/host_core.h"
#include "parse_step.h"
#include "parser.h"
#include "step_source.h"

namespace zyn {

namespace {

/* The objects behind the handles and values the module keeps for the parser. */
struct ParserComponent {
    const char *name;
};
const ParserComponent k_component_a{"statement parser: tables"};
const ParserComponent k_component_b{"statement parser: actions"};
ParserComponent g_handle_a{"statement parser: tables (created)"};
ParserComponent g_handle_b{"statement parser: actions (created)"};
ParserComponent g_work{"statement parser: work area"};
ParserComponent g_prep_values[4] = {{"parse value 2"}, {"parse value 3"}, {"parse value 4"}, {"parse value 5"}};

void parse_attach_task(host_task *) {}

void parse_task_value(host_task *, void **value)
{
    if (value != nullptr) *value = &g_prep_values[0];
}

void *parse_value_248() { return &g_prep_values[1]; }
void *parse_value_240() { return &g_prep_values[2]; }
void *parse_value_264() { return &g_prep_values[3]; }
void parse_set_mode(int32_t, int32_t) {}

int32_t component_create(const void *ctor_entry, void **out_handle, host_task *, void *)
{
    if (out_handle == nullptr) return host_status("A parser component was asked for without a place for its handle.");
    if (ctor_entry == &k_component_a) {
        *out_handle = &g_handle_a;
        return 0;
    }
    if (ctor_entry == &k_component_b) {
        *out_handle = &g_handle_b;
        return 0;
    }
    *out_handle = nullptr;
    return host_status("The parser has no component with the entry that was given.");
}

void *parser_work_area() { return &g_work; }

void parse_run(grammar_descriptor *gd, parse_context *pc, int32_t trace_mode, int32_t, int32_t, int32_t)
{
    guard_service([&] { parser::parse_statements(gd, pc, trace_mode, step_statements()); });
}

int32_t item_text(const parse_item *item, char *dest, int32_t width, int32_t pad)
{
    if (item == nullptr || dest == nullptr || width <= 0) return 0;
    int32_t n = item->len < width ? item->len : width;
    if (n > 0 && item->text != nullptr) std::memcpy(dest, item->text, static_cast<size_t>(n));
    if (pad != 0 && n < width) std::memset(dest + n, ' ', static_cast<size_t>(width - n));
    return n;
}

void parse_callback_done(name_callback_fn) {}

}  // namespace

void fill_parser_services(host_services &svc)
{
    svc.parse_attach_task = parse_attach_task;
    svc.parse_task_value = parse_task_value;
    svc.parse_value_248 = parse_value_248;
    svc.parse_value_240 = parse_value_240;
    svc.parse_value_264 = parse_value_264;
    svc.parse_set_mode = parse_set_mode;
    svc.component_create = component_create;
    svc.parser_tables = &k_component_a;
    svc.parser_actions = &k_component_b;
    svc.parser_work_area = parser_work_area;
    svc.parse_run = parse_run;
    svc.item_text = item_text;
    svc.parse_callback_done = parse_callback_done;
}

}  // namespace zyn
