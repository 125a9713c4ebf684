/*
** The host service interface: every record and routine table that crosses the boundary
** between the host `zyn` and a procedure module. Both sides include this header and
** nothing else of each other. The module reaches the host only through `host_ctx` and
** the routine table it points to; the host reads the module only through the blocks
** the module returns from `mcn_main`.
**
** Rules of this boundary:
**   - every record that crosses it starts with its size (and a version where it grows);
**     the module checks them when it starts;
**   - new routines are added at the end of `host_services` only;
**   - statuses are int32: 0 success; failing when (status & HOST_STATUS_MASK) != 0;
**     end of data when status % HOST_EOD_MODULUS == HOST_STATUS_EOD;
**   - texts are a pointer and a length, never zero-terminated, unless a comment says so;
**   - a parameter named unused_zero (unused_one, ...) is kept so that the table keeps
**     the form other modules were built against: the module passes that value and the
**     host ignores it. Entries marked COMPATIBILITY do nothing a module relies on; they
**     are called in the documented order because the parser's protocol asks for them.
*/
#ifndef ZYN_ABI_HOST_API_H
#define ZYN_ABI_HOST_API_H

#include <stddef.h>
#include <stdint.h>

/* Interface version; the host fills it into host_ctx and host_services. */
#define HOST_API_VERSION 1u

/* Status conventions. */
#define HOST_STATUS_MASK 0x803FFFFFu   /* a status with any of these bits set is failing */
#define HOST_EOD_MODULUS 0x400000      /* status modulo this ...                         */
#define HOST_STATUS_EOD 2049           /* ... equal to this means "end of data"           */

static inline int host_failed(int32_t status) { return ((uint32_t)status & HOST_STATUS_MASK) != 0; }
static inline int host_is_eod(int32_t status) { return status % HOST_EOD_MODULUS == HOST_STATUS_EOD; }

/*
** Log directives: a log_msg text starts with one. A level directive starts a line with
** the level's prefix; a continuation directive starts a new line indented by the width
** of that prefix, so continued text lines up under the head line's text. Inside a text,
** "%n" ends a line (the next continues with the same indentation). Written as string
** literals to be joined with the text: log_msg(LOG_ERROR "RULES data set %*s is empty.", ...).
*/
#define LOG_ERROR "%1z"          /* "ERROR: "                                         */
#define LOG_WARNING "%2z"        /* "WARNING: "                                       */
#define LOG_NOTE "%3z"           /* "NOTE: "                                          */
#define LOG_PLAIN "%z"           /* no prefix                                         */
#define LOG_ERROR_MORE "%-1z"    /* a further line of an error                        */
#define LOG_WARNING_MORE "%-2z"  /* a further line of a warning                       */
#define LOG_NOTE_MORE "%-3z"     /* a further line of a note                          */
#define LOG_PLAIN_MORE "%-z"     /* a further line without prefix                     */

/* Pool allocation flags. Bit 0x2 asks for zero-filled memory. */
#define POOL_ZERO_FILL 0x2
#define POOL_FLAGS_TASK_ZERO 0x2006    /* task pool, zero-filled (run records)   */
#define POOL_FLAGS_WORK_ZERO 0x2002    /* work pool, zero-filled                  */
#define POOL_FLAGS_WORK 0x2000         /* work pool, not cleared                  */
#define POOL_FLAGS_TASK 0x2004         /* task pool, not cleared                  */
#define POOL_FLAGS_HOST_ZERO 0x3006    /* host context pool, zero-filled          */
#define POOL_FREE_UNSIZED 4            /* pool_free: size unknown or above int32  */

/* Binding kinds of rec_bind_var. */
#define BIND_TEXT 4       /* the value as text of the given width, blank-padded        */
#define BIND_INTERNAL 8   /* the stored value: blank-padded bytes, or an 8-byte double */

/* ds_info codes. */
#define DS_INFO_OBS_COUNT 2
#define DS_INFO_VAR_COUNT 95

/* ds_declare_vars code: "these variables will be read". */
#define DS_DECLARE_READ 70

/* io_status operation codes. */
#define IO_OP_READ 1
#define IO_OP_WRITE 4

/* Variable types in attr_rec and var_ref. */
#define VAR_NUMERIC 1
#define VAR_CHARACTER 2

struct host_pool;      /* a memory pool; opaque to the module                   */
struct host_recset;    /* a record set binding variables to buffers; opaque     */
struct host_outset;    /* an output layout under construction; opaque           */
struct host_ds;        /* a data set handle; public head below                  */
struct ds_access;
struct grammar_descriptor;   /* abi/grammar_descriptor.h */
struct parse_context;        /* abi/parse_result.h       */

/*
** attr_rec: the host's description of one variable (192 bytes). The module reads
** and writes only the fields named here; the host keeps its own data in the rest.
**
**   OFFSET SIZE  FIELD         DESCRIPTION
**        0   12  host_a        host's own
**       12    2  out_kind      set to 8 for RULEID
**       14    2  out_prec      set to 0 for RULEID
**       16   20  host_b        host's own (variable number, decimals)
**       36    4  length        length of the value in bytes
**       40    4  host_c        host's own
**       44    2  name_len      length of the name
**       46    2  label_len     length of the label
**       48    1  type          1 numeric, 2 character
**       49   23  host_d        host's own
**       72    8  name          name text, not terminated
**       80    8  label         label text, not terminated
**       88    4  host_e        host's own
**       92    2  text_width    width of the value as text
**       94   26  host_f        host's own
**      120    8  format        format name text, not terminated
**      128    8  host_g        host's own
**      136    2  format_len    length of the format name (0: none)
**      138   54  host_h        host's own
*/
struct attr_rec {
    uint8_t host_a[12];
    int16_t out_kind;
    int16_t out_prec;
    uint8_t host_b[20];
    int32_t length;
    uint8_t host_c[4];
    int16_t name_len;
    int16_t label_len;
    uint8_t type;
    uint8_t host_d[23];
    const char *name;
    const char *label;
    uint8_t host_e[4];
    int16_t text_width;
    uint8_t host_f[26];
    const char *format;
    uint8_t host_g[8];
    int16_t format_len;
    uint8_t host_h[54];
};
static_assert(sizeof(attr_rec) == 192, "attr_rec is 192 bytes");
static_assert(offsetof(attr_rec, out_kind) == 12, "attr_rec.out_kind");
static_assert(offsetof(attr_rec, out_prec) == 14, "attr_rec.out_prec");
static_assert(offsetof(attr_rec, length) == 36, "attr_rec.length");
static_assert(offsetof(attr_rec, name_len) == 44, "attr_rec.name_len");
static_assert(offsetof(attr_rec, label_len) == 46, "attr_rec.label_len");
static_assert(offsetof(attr_rec, type) == 48, "attr_rec.type");
static_assert(offsetof(attr_rec, name) == 72, "attr_rec.name");
static_assert(offsetof(attr_rec, label) == 80, "attr_rec.label");
static_assert(offsetof(attr_rec, text_width) == 92, "attr_rec.text_width");
static_assert(offsetof(attr_rec, format) == 120, "attr_rec.format");
static_assert(offsetof(attr_rec, format_len) == 136, "attr_rec.format_len");

/*
** ds_access: the 80-byte access block through which a data set is read and written
** record by record. Its first field is the data set handle.
*/
struct ds_access {
    host_ds *ds;              /* the data set                                          */
    void *record_buffer;      /* module's record buffer to copy into the record area,  */
                              /* or null                                               */
    int32_t reserved_i[2];
    void *reserved_p[7];
};
static_assert(sizeof(ds_access) == 80, "ds_access is 80 bytes");

/*
** host_ds: the public head of every data set handle (40 bytes). The rest of the handle
** belongs to the host's storage engine. `read_next` is the data set's own first entry
** and `write` its write entry; both take an access block naming this data set.
**
**   OFFSET SIZE  FIELD         DESCRIPTION
**        0    8  read_next     next observation into the bound record set
**        8    8  write         append the observation built by rec_put
**       16    8  record_area   engine's record area, or null
**       24    4  record_len    bytes of record_area
**       28    4  status        last write status, stored by the writer
**       32    4  attention     non-zero: the engine wants io_status asked
**       36    4  reserved
*/
struct host_ds {
    int32_t (*read_next)(ds_access *blk);
    int32_t (*write)(ds_access *blk);
    void *record_area;
    int32_t record_len;
    int32_t status;
    int32_t attention;
    int32_t reserved;
};
static_assert(sizeof(host_ds) == 40, "host_ds is 40 bytes");
static_assert(offsetof(host_ds, write) == 8, "host_ds.write");
static_assert(offsetof(host_ds, record_area) == 16, "host_ds.record_area");
static_assert(offsetof(host_ds, record_len) == 24, "host_ds.record_len");
static_assert(offsetof(host_ds, status) == 28, "host_ds.status");
static_assert(offsetof(host_ds, attention) == 32, "host_ds.attention");

/* The task environment: read directly by the module. */
struct host_task {
    uint32_t size;            /* sizeof(host_task)                                      */
    uint32_t reserved;
    host_pool *task_pool;     /* pool of the task: run records, option records          */
};

/* The host's record of the step being run. */
struct host_step {
    uint32_t size;            /* sizeof(host_step)                                      */
    uint32_t reserved;
    parse_context *parse;     /* the step's parse context, stored by open_parse_context */
};

/* A parsed name item handed to name_part_callback. */
struct parse_item {
    const char *text;         /* the name as written                                    */
    uint16_t len;             /* its length                                             */
    uint16_t reserved[3];
};

/* The request of a name_part_callback call. */
struct parse_request {
    int32_t code;             /* 1 a name, 2 and 3 further items of that name          */
    int32_t reserved;
};

typedef void (*name_callback_fn)(void *first, const parse_item *item, const parse_request *req);

/* What the scoring of one part of DATA= counted (parts_run). */
struct part_tally {
    int64_t customers;        /* baskets formed                                         */
    int64_t scored;           /* baskets handed to the scorer                           */
    int64_t dropped;          /* baskets too small, too large or anonymous              */
    int64_t rows;             /* OUT= rows written                                      */
    int32_t observed;         /* non-zero: an observation was read that was not skipped */
    int32_t reserved;
    /* The module's account of the part for merge_part: bytes the host carries back to
       the step's process as they are; null when none. */
    const void *account;
    int64_t account_bytes;
};

/* parts_run's answer when it did not cut DATA=: the module reads it whole itself. */
#define PARTS_NOT_CUT (-1)

/*
** host_parts: the module's side of scoring DATA= in parts at once. The host cuts DATA=
** into parts that begin with a customer, runs score_part on each part at the same time
** and puts their OUT= rows together in input order; the module keeps its rules and
** index as they are. Both routines run while DATA= holds what the host placed in it.
*/
struct host_parts {
    uint32_t size;            /* sizeof(host_parts)                                     */
    uint32_t reserved;
    void *owner;              /* handed back to both routines                           */
    /* Reads DATA= on from where the host placed it and stops on the first observation
       that surely begins a customer of its own: 1 then, 0 when the data end first, else
       a failing status (not reported; the part that holds it reports it). */
    int32_t (*find_start)(void *owner, host_ds *data);
    /* Scores the observations of one part. Part 0 begins where DATA= begins; every other
       part begins with a customer. Fills the tally and returns an end code (0 normal;
       the messages of a failure are logged); writes no summary of its own. */
    int32_t (*score_part)(void *owner, host_ds *data, int32_t part, part_tally *tally);
    part_tally total;         /* out: the parts' tallies added up                       */
    /* In the step's process, for each part that scored, in input order once the part's
       log is written: its tally's account (null and 0 when it sent none). 0, or an end
       code that ends the step (the messages logged). */
    int32_t (*merge_part)(void *owner, int32_t part, const void *account, int64_t bytes);
    /* Optional (null: not called). In the step's process, once every part has scored and
       before the first merge_part: the bytes of all the parts' accounts together, so
       that room for them is made once. */
    void (*merge_expect)(void *owner, int64_t bytes);
};

/*
** The routines of the host. ORDER: new entries go at the end only.
*/
struct host_services {
    uint32_t size;            /* sizeof(host_services) as the host built it             */
    uint32_t version;         /* HOST_API_VERSION                                       */

    /* Run control. proc_end hands the end code to the host and never returns.
       task_put_named (kind 1) keeps an object under a name of up to 8 bytes in the task
       environment; task_get_named (kind 2) fetches it back. */
    void (*proc_end)(int32_t code, int32_t unused_zero);
    int32_t (*task_put_named)(host_task *task, int32_t kind, const char *name, int32_t name_len,
                              void *object);
    int32_t (*task_get_named)(host_task *task, int32_t kind, const char *name, int32_t name_len,
                              void **out_object, int32_t unused_zero);

    /* Log. log_msg takes a text that starts with a log directive (LOG_*) and has
       printf-like conversions (%*s, %d, %lld for 64-bit counts, %f, %%, %n); log_rc
       writes the host's own text for a status; log_host_msg writes message `number` of
       message set `set`. */
    void (*log_msg)(const char *fmt, ...);
    void (*log_rc)(int32_t unused_zero, int32_t status);
    void (*log_host_msg)(int32_t set, int32_t number);

    /* Memory pools. The module's pools are made with an initial size and an increment
       in bytes; pool_alloc_block takes a large block (a work arena chunk); pool_free's
       flags may say POOL_FREE_UNSIZED; mem_avail_kb tells how much memory the host
       would still give, in kB. */
    int32_t (*pool_create)(host_pool **out, int64_t initial, int64_t increment, int32_t flags,
                           int32_t unused_one);
    int32_t (*pool_create_in_task)(host_pool **out, int64_t initial, int64_t increment,
                                   int32_t flags, host_task *task);
    void *(*pool_alloc)(host_pool *pool, int64_t size, int32_t flags);
    void (*pool_free)(host_pool *pool, void *mem, int64_t size, int32_t flags);
    void *(*pool_alloc_block)(host_pool *pool, int64_t size, int32_t flags);
    void (*pool_destroy)(host_pool *pool);
    int32_t (*mem_avail_kb)(int64_t *out_kb, int32_t unused_zero);

    /* Settings and text. text_upcase upper-cases in place as the upcase table does;
       option_text returns a setting's value as a zero-terminated text, or null. */
    void (*text_upcase)(char *text, int32_t len);
    const char *(*option_text)(const char *name);

    /* Data sets: descriptions. Variables are numbered from 1. ds_info answers the
       question `code` (DS_INFO_*); ds_declare_vars with DS_DECLARE_READ names the
       variables that will be read; ds_vars_done closes the declarations. */
    int32_t (*var_info)(host_ds *ds, int32_t var_num, attr_rec *out);
    int32_t (*ds_info)(host_ds *ds, int32_t code, int64_t *out);
    int32_t (*ds_find_var)(host_ds *ds, const char *name, int32_t len, int32_t *out_num,
                           int32_t unused_zero);
    int32_t (*ds_declare_vars)(host_ds *ds, int32_t code, const int32_t *var_nums, int32_t count);
    int32_t (*ds_vars_done)(host_ds *ds);

    /* Data sets: reading. ds_read_begin starts a sequential read (mode 1); a record set
       binds variables to the module's buffers (kind BIND_TEXT or BIND_INTERNAL, `length`
       bytes), and rec_get copies the current observation's values into them. io_status
       turns a failing read or write status (op IO_OP_*) into the one to act on. */
    int32_t (*ds_read_begin)(host_ds *ds, int32_t mode);
    int32_t (*ds_read_end)(host_ds *ds);
    int32_t (*ds_close)(host_ds *ds, int32_t unused_zero);
    int32_t (*io_status)(ds_access *blk, int32_t status, int32_t op);
    int32_t (*rec_create)(host_ds *ds, int32_t var_count, host_recset **out);
    int32_t (*rec_bind_var)(host_recset *rs, int32_t var_num, int32_t unused_zero, void *buffer,
                            int32_t length, int32_t kind, int32_t unused_zero2, int32_t unused_zero3);
    int32_t (*rec_bind_done)(host_recset *rs);
    int32_t (*rec_get)(host_recset *rs, int32_t unused_zero);
    int32_t (*rec_free)(host_recset *rs);

    /* Data sets: writing. out_create starts the layout of an output data set with room
       for `var_count` variables; out_add_var adds one, described by `attr` and read from
       `buffer` (`length` bytes) at every rec_put; out_finish ends the layout; rec_put
       stages the buffers' values as the next observation, which the data set's write
       entry appends. var_attr_init fills an attr_rec with the defaults of a new numeric
       variable. */
    int32_t (*out_create)(host_ds *ds, int32_t var_count, int32_t unused_zero, host_outset **out);
    int32_t (*var_attr_init)(attr_rec *attr);
    int32_t (*out_add_var)(host_outset *os, const attr_rec *attr, int32_t unused_zero, void *buffer,
                           int32_t length, int32_t unused_zero2, int32_t unused_zero3);
    int32_t (*out_finish)(host_outset *os);
    int32_t (*rec_put)(host_outset *os, int32_t unused_zero);

    /* Statement parser. Before a step's parse the module calls the six preparation
       entries in this order and keeps the values they give in the parse context; it
       creates the parser's two components once (component_create with the entries
       parser_tables and parser_actions) and asks for the parser's work area; parse_run
       then parses the step's statements into the parse context (trace_mode: 1 semantic,
       2 syntax trace). item_text copies a name item's text into `dest`, `width` bytes,
       blank-padded when `pad` is non-zero, and returns the bytes of text copied. */
    void (*parse_attach_task)(host_task *task);                   /* COMPATIBILITY */
    void (*parse_task_value)(host_task *task, void **out_value);  /* COMPATIBILITY: kept at parse_context 256 */
    void *(*parse_value_248)(void);                               /* COMPATIBILITY: kept at parse_context 248 */
    void *(*parse_value_240)(void);                               /* COMPATIBILITY: kept at parse_context 240 */
    void *(*parse_value_264)(void);                               /* COMPATIBILITY: kept at parse_context 264 */
    void (*parse_set_mode)(int32_t unused_zero, int32_t unused_minus_two);   /* COMPATIBILITY */
    int32_t (*component_create)(const void *ctor_entry, void **out_handle, host_task *task,
                                void *module_handle);
    const void *parser_tables;    /* component entry: the parser's tables              */
    const void *parser_actions;   /* component entry: the parser's actions             */
    void *(*parser_work_area)(void);
    void (*parse_run)(grammar_descriptor *gd, parse_context *pc, int32_t trace_mode, int32_t unused_zero,
                      int32_t unused_zero2, int32_t unused_zero3);
    int32_t (*item_text)(const parse_item *item, char *dest, int32_t width, int32_t pad);
    void (*parse_callback_done)(name_callback_fn callback);       /* COMPATIBILITY */

    /* Data sets: many rows at once. As rec_put followed by the data set's write entry
       (and io_status on a failing status), `count` times: the numeric variable added
       var_index-th to the layout (from 0) takes values[0], values[1], ... in turn, the
       others keep their bound values. Stops at the first failing status; *written gets
       the observations written. May be null in a host that does not offer it. */
    int32_t (*rec_put_rows)(host_outset *os, ds_access *blk, int32_t var_index, const double *values,
                            int32_t count, int32_t *written);

    /* Parallel scoring: scores DATA= in parts through the module's host_parts routines.
       0: every part scored, `total` filled, OUT= holds the rows in input order;
       PARTS_NOT_CUT: nothing done, DATA= is to be read whole; otherwise the end code
       of the first part (in input order) that failed, its messages logged. */
    int32_t (*parts_run)(host_ds *data, host_parts *parts);
};

/*
** host_ctx: the first argument of mcn_main. The module keeps the pointer for the life of
** the loaded library and reads these fields directly.
*/
struct host_ctx {
    uint32_t size;                 /* sizeof(host_ctx)                                   */
    uint32_t version;              /* HOST_API_VERSION                                   */
    const host_services *svc;      /* the host's routines                                */
    host_task *task;               /* the current task environment                       */
    host_pool *pool;               /* the host context's pool                            */
    host_pool *pool2;              /* the host's second pool (name parts)                */
    host_step *step;               /* the step being run                                 */
    const uint8_t *upcase_table;   /* 256 bytes: upper-case of every byte value          */
    int32_t multibyte;             /* non-zero: upper-case through text_upcase           */
    int32_t reserved;
    double missing;                /* the missing numeric value                          */
};

#endif
