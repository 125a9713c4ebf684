/*
** The host's text tables read directly by modules: the 256-byte upper-case table
** (ASCII letters; every other byte maps to itself) and text_upcase, which upper-cases
** a text in place by the same rule. The host has no multi-byte mode.
*/
#include "core_entries.h"
#include "text_tables.h"

namespace zyn {

namespace {

struct UpcaseTable {
    uint8_t map[256];
    constexpr UpcaseTable() : map()
    {
        for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
};

constexpr UpcaseTable k_upcase;

}  // namespace

const uint8_t *upcase_table() { return k_upcase.map; }

namespace entry {

void text_upcase(char *text, int32_t len)
{
    if (text == nullptr) return;
    for (int32_t i = 0; i < len; ++i) text[i] = static_cast<char>(k_upcase.map[static_cast<uint8_t>(text[i])]);
}

}  // namespace entry

}  // namespace zyn
