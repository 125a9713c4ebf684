/*
** Weak stand-ins for the routines of the data set layer and the statement parser, so
** that the host links and runs before those parts exist. Their owners' definitions
** replace them. This file is built into its own library, linked after zyn_host, so an
** archive member holding a real definition is always preferred.
*/
#include <map>

#include "../dataset/dataset.h"
#include "../parser/parser.h"
#include "host_core.h"

namespace zyn {

namespace {

std::map<std::string, std::string> &default_libraries()
{
    static std::map<std::string, std::string> l;
    return l;
}

}  // namespace

__attribute__((weak)) void fill_dataset_services(host_services &) {}

/* Without the parser a step ends cleanly: creating the parser component fails, which
   the module reports and ends with its documented code. */
namespace parser_stub {
void prep_task(host_task *) {}
void prep_value(host_task *, void **value) { *value = nullptr; }
void *prep_none() { return nullptr; }
void prep_ints(int32_t, int32_t) {}
int32_t component_create(const void *, void **out, host_task *, void *)
{
    *out = nullptr;
    return host_status("The statement parser is not part of this build of the host.");
}
void *parser_default() { return nullptr; }
void parse_run(grammar_descriptor *, parse_context *, int32_t, int32_t, int32_t, int32_t) {}
int32_t item_text(const parse_item *, char *, int32_t, int32_t) { return 0; }
void callback_done(name_callback_fn) {}
}  // namespace parser_stub

__attribute__((weak)) void fill_parser_services(host_services &svc)
{
    svc.parse_prep_1 = parser_stub::prep_task;
    svc.parse_prep_2 = parser_stub::prep_value;
    svc.parse_prep_3 = parser_stub::prep_none;
    svc.parse_prep_4 = parser_stub::prep_none;
    svc.parse_prep_5 = parser_stub::prep_none;
    svc.parse_prep_6 = parser_stub::prep_ints;
    svc.component_create = parser_stub::component_create;
    svc.parser_default = parser_stub::parser_default;
    svc.parse_run = parser_stub::parse_run;
    svc.item_text = parser_stub::item_text;
    svc.parse_callback_done = parser_stub::callback_done;
}

/* The whole program is one CARTREC step. */
__attribute__((weak)) std::vector<StepText> split_steps(const std::string &program, std::vector<std::string> *)
{
    std::vector<StepText> steps;
    if (program.find_first_not_of(" \t\r\n") == std::string::npos) return steps;
    StepText s;
    s.procedure = "CARTREC";
    s.text = program;
    steps.push_back(s);
    return steps;
}

__attribute__((weak)) void set_step_statements(const StepText *) {}

__attribute__((weak)) bool end_step_datasets(bool) { return true; }

__attribute__((weak)) void assign_library(const std::string &name, const std::string &folder)
{
    default_libraries()[name] = folder;
}

__attribute__((weak)) void clear_library_assignments() { default_libraries().clear(); }

__attribute__((weak)) std::optional<std::string> library_folder(const std::string &name)
{
    auto it = default_libraries().find(name);
    if (it != default_libraries().end()) return it->second;
    if (name == "WORK") return std::string(".");
    return std::nullopt;
}

}  // namespace zyn
