/*
** Library assignments: a library name (without regard to case) names a folder. WORK
** is the current folder unless it is assigned elsewhere.
*/
#include <filesystem>
#include <map>

#include "../core/text.h"
#include "dataset.h"

namespace zyn {

namespace {

std::map<std::string, std::string> &assignments()
{
    static std::map<std::string, std::string> a;
    return a;
}

}  // namespace

void assign_library(const std::string &name, const std::string &folder)
{
    assignments()[upper(name)] = folder;
}

std::optional<std::string> library_folder(const std::string &name)
{
    std::string key = upper(name.empty() ? std::string(WORK_LIBRARY) : name);
    auto it = assignments().find(key);
    if (it != assignments().end()) return it->second;
    if (key == WORK_LIBRARY) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        return ec ? std::string(".") : cwd.string();
    }
    return std::nullopt;
}

void clear_library_assignments() { assignments().clear(); }

}  // namespace zyn
