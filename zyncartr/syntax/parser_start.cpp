/*
** Starting the host's statement parser for one step: the parse context with the trace
** switches read from the host setting "DEBUG", the parser's service handles in the
** grammar descriptor, and the name callback through which the parser hands every data
** set name back to be split into its levels (at most four of at most eight characters).
*/
#include "statements.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../text/padded_text.h"

#define TRACE_SEM 1   /* trace_mode bit: semantic trace */
#define TRACE_SYN 2   /* trace_mode bit: syntax trace   */

/* Name callback request codes. */
#define NAME_REQ_NAME 1
#define NAME_REQ_ITEM_A 2    /* further item, stored in NAME_PART_ITEM_A */
#define NAME_REQ_ITEM_B 3    /* further item, stored in NAME_PART_ITEM_B */

static parse_context *step_parse_context() { return g_host->step->parse; }

/* Length of a zero-terminated text, bounded so that it always fits an int32. */
static int32_t terminated_length(const char *text)
{
    int32_t n = 0;
    while (n < INT32_MAX && text[n] != 0) n++;
    return n;
}

/* Reads the trace switches: SYN and SEM anywhere in the DEBUG text, without regard to
   case. */
static void read_trace_switches(parse_context *pc)
{
    const host_services *svc = hs();
    const char *text = svc->option_text(DEBUG_SETTING);
    if (text == nullptr) return;
    int32_t n = terminated_length(text);
    if (n == 0 || all_bytes_are(TEXT_BLANK, text, n)) return;

    char local[DEBUG_LOCAL_BUFFER];
    char *copy = local;
    if (n > DEBUG_LOCAL_BUFFER) {
        copy = (char *)RUN_ALLOC(g_host->pool, n, POOL_FLAGS_HOST_ZERO, "the copy of the DEBUG setting");
    }
    __builtin_memcpy(copy, text, (size_t)n);

    if (g_host->multibyte) {
        svc->text_upcase(copy, n);
    } else {
        const uint8_t *up = g_host->upcase_table;
        for (int32_t i = 0; i < n; i++) copy[i] = (char)up[(uint8_t)copy[i]];
    }
    pc->syn = find_text(copy, n, "SYN", 3) >= 0 ? 1 : 0;
    pc->sem = find_text(copy, n, "SEM", 3) >= 0 ? 1 : 0;

    if (copy != local) svc->pool_free(g_host->pool, copy, n, 0);
}

void open_parse_context()
{
    const host_services *svc = hs();
    host_task *task = host_task_env();
    parse_context *pc =
        (parse_context *)RUN_ALLOC(g_host->pool, sizeof(parse_context), POOL_FLAGS_HOST_ZERO, "the parse context");
    g_host->step->parse = pc;

    svc->parse_attach_task(task);
    svc->parse_task_value(task, &pc->host_256);
    pc->host_248 = svc->parse_value_248();
    pc->host_240 = svc->parse_value_240();
    pc->host_264 = svc->parse_value_264();
    svc->parse_set_mode(0, -2);

    read_trace_switches(pc);
}

/* Creates one parser service handle unless the descriptor already holds it. */
static void ensure_service(const void *ctor_entry, void **handle)
{
    if (*handle != nullptr) return;
    int32_t st = hs()->component_create(ctor_entry, handle, host_task_env(), g_module_handle);
    if (st != 0) {
        hs()->log_host_msg(COMPONENT_MSG_SET, COMPONENT_MSG_FAILED);
        end_run(END_HOST_FAILED);
    }
}

void run_parser(grammar_descriptor *gd)
{
    const host_services *svc = hs();
    ensure_service(svc->parser_tables, &gd->service_a);
    ensure_service(svc->parser_actions, &gd->service_b);
    if (gd->work_handle == nullptr) gd->work_handle = svc->parser_work_area();

    parse_context *pc = step_parse_context();
    int32_t trace_mode = (pc->sem ? TRACE_SEM : 0) + (pc->syn ? TRACE_SYN : 0);
    svc->parse_run(gd, pc, trace_mode, 0, 0, 0);
}

/* Reports a name that cannot be stored and marks the parse as failed. */
static void name_error(parse_context *pc, int32_t arg)
{
    hs()->log_host_msg(NAME_MSG_SET, arg);
    pc->failed = 1;
}

static void set_part(name_part *part, const char *text, int32_t n)
{
    pad_copy(text, n, part->text, NAME_PART_TEXT);
    part->len = (uint16_t)n;
}

static name_parts *new_name_parts(option_slot *slot)
{
    name_parts *np = (name_parts *)RUN_ALLOC(g_host->pool2, sizeof(name_parts), POOL_FLAGS_HOST_ZERO,
                                             "the parts of a data set name");
    slot->aux = np;
    return np;
}

/*
** Splits a name into its levels. A name without a period is the member, as the host
** gives it; a name with periods has its levels in the level parts as written, library
** first. Codes 2 and 3 add a further item of the same name in the item parts.
*/
void name_part_callback(void *, const parse_item *item, const parse_request *req)
{
    parse_context *pc = step_parse_context();
    /* The parser calls back only while it fills a slot; anything else cannot be stored. */
    if (pc->current == nullptr || pc->current->slots == nullptr || pc->current_slot < 1 ||
        pc->current_slot > SLOT_LAST) {
        name_error(pc, NAME_MSG_TOO_LONG);
        return;
    }
    option_slot *slot = &pc->current->slots->slot[pc->current_slot];
    int32_t code = req->code;

    if (code == NAME_REQ_ITEM_A || code == NAME_REQ_ITEM_B) {
        /* A further item before any name: keep it in a record of its own. */
        name_parts *np = slot->aux != nullptr ? (name_parts *)slot->aux : new_name_parts(slot);
        name_part *part = &np->part[code == NAME_REQ_ITEM_A ? NAME_PART_ITEM_A : NAME_PART_ITEM_B];
        part->len = (uint16_t)hs()->item_text(item, part->text, NAME_PART_TEXT, 1);
        return;
    }
    if (code != NAME_REQ_NAME) {
        name_error(pc, NAME_MSG_TOO_LONG);
        return;
    }

    name_parts *np = new_name_parts(slot);
    const char *text = item->text;
    int32_t n = item->len;
    int32_t p = find_byte(text, n, '.');
    if (p < 0) {
        if (n > NAME_LEVEL_MAX) {
            name_error(pc, NAME_MSG_TOO_LONG);
            return;
        }
        name_part *member = &np->part[NAME_PART_MEMBER];
        member->len = (uint16_t)hs()->item_text(item, member->text, NAME_PART_TEXT, 1);
        return;
    }
    if (p > NAME_LEVEL_MAX) {
        name_error(pc, NAME_MSG_TOO_LONG);
        return;
    }
    set_part(&np->part[NAME_PART_LIBRARY], text, p);

    const char *rest = text + p + 1;
    int32_t rest_len = n - p - 1;
    for (int k = NAME_PART_MEMBER;; k++) {
        int32_t q = find_byte(rest, rest_len, '.');
        if (q < 0) {
            if (rest_len > NAME_LEVEL_MAX) {
                name_error(pc, NAME_MSG_TOO_LONG);
                return;
            }
            set_part(&np->part[k], rest, rest_len);
            return;
        }
        if (q > NAME_LEVEL_MAX) {
            name_error(pc, NAME_MSG_TOO_LONG);
            return;
        }
        if (k + 1 >= NAME_LEVEL_PARTS) {
            name_error(pc, NAME_MSG_TOO_MANY_LEVELS);
            return;
        }
        set_part(&np->part[k], rest, q);
        rest += q + 1;
        rest_len -= q + 1;
    }
}
