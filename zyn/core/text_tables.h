/*
** The host's text tables handed to modules through host_ctx.
*/
#ifndef ZYN_CORE_TEXT_TABLES_H
#define ZYN_CORE_TEXT_TABLES_H

#include <cstdint>

namespace zyn {

/* 256 bytes: the upper-case of every byte value (ASCII letters only). */
const uint8_t *upcase_table();

}  // namespace zyn

#endif
