/*
** The host's settings (--set NAME=VALUE). Names are compared without regard to case;
** option_text hands a module the value as a zero-terminated text. Some settings are
** the host's own test hooks, read by the pools: FAILALLOC, BLOCKMAX and MEMAVAIL_KB.
*/
#include <cctype>
#include <map>

#include "core_entries.h"
#include "host_core.h"

namespace zyn {

namespace {

std::map<std::string, std::string> &settings()
{
    static std::map<std::string, std::string> s;
    return s;
}

std::string fold(std::string_view name)
{
    std::string key(name);
    for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace

std::optional<std::string> setting(std::string_view name)
{
    auto it = settings().find(fold(name));
    if (it == settings().end()) return std::nullopt;
    return it->second;
}

const char *setting_text(std::string_view name)
{
    auto it = settings().find(fold(name));
    return it == settings().end() ? nullptr : it->second.c_str();
}

void set_setting(std::string name, std::string value) { settings()[fold(name)] = std::move(value); }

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
