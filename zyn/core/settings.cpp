/*
** The host's settings (--set NAME=VALUE), held for the process: names compared without
** regard to case; option_text hands a module the value as a zero-terminated text. What
** a value may be is checked before it is set (zyn/session/setting_checks.cpp).
*/
#include <map>

#include "core_entries.h"
#include "host_core.h"
#include "text.h"

namespace zyn {

namespace {

std::map<std::string, std::string> &settings()
{
    static std::map<std::string, std::string> s;
    return s;
}

}  // namespace

std::optional<std::string> setting(std::string_view name)
{
    auto it = settings().find(upper(name));
    if (it == settings().end()) return std::nullopt;
    return it->second;
}

const char *setting_text(std::string_view name)
{
    auto it = settings().find(upper(name));
    return it == settings().end() ? nullptr : it->second.c_str();
}

void set_setting(std::string name, std::string value) { settings()[upper(name)] = std::move(value); }

void clear_settings() { settings().clear(); }

namespace entry {

const char *option_text(const char *name)
{
    if (name == nullptr) return nullptr;
    try {
        return setting_text(name);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace entry

}  // namespace zyn
