/*
** Weak stand-ins for the routines of the data set layer and the statement parser, so
** that the host links and runs before those parts exist. Their owners' definitions
** replace them. This file is built into its own library, linked after zyn_host, so an
** archive member holding a real definition is always preferred.
*/
#include <map>

#include "../dataset/dataset.h"
#include "../parser/parser.h"

namespace zyn {

namespace {

std::map<std::string, std::string> &default_libraries()
{
    static std::map<std::string, std::string> l;
    return l;
}

}  // namespace

__attribute__((weak)) void fill_dataset_services(host_services &) {}

__attribute__((weak)) void fill_parser_services(host_services &) {}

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
