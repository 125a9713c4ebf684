/*
** The test for an anonymous customer: every ID value missing. Character values are
** missing when blank, numeric values when their exponent bits are all set.
*/
#include "basket.h"
#include "../text/padded_text.h"

int32_t ids_all_missing(const uint8_t *values, const var_ref *id_vars, int32_t id_count)
{
    const uint8_t *p = values;
    for (int32_t i = 0; i < id_count; i++) {
        const var_ref *v = &id_vars[i];
        if (v->type == VAR_CHARACTER) {
            if (!all_bytes_are(TEXT_BLANK, (const char *)p, v->length)) return 0;
        } else {
            double d;
            __builtin_memcpy(&d, p, sizeof d);
            if (!value_is_missing(d)) return 0;
        }
        p += v->length;
    }
    return 1;
}
