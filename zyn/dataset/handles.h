/*
** The records behind the opaque data set handles that modules hold: the data set
** handle (whose public head is the host_ds of the interface), record sets binding
** variables to module buffers, and output layouts. All of them belong to the step's
** registry and live until end_step_datasets.
*/
#ifndef ZYN_DATASET_HANDLES_H
#define ZYN_DATASET_HANDLES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dataset.h"
#include "engine.h"

namespace zyn {

struct DsHandle;

/* What a host_ds* points to: the public head, then the way back to its handle. */
struct DsHead {
    host_ds head;
    uint32_t magic;            /* HEAD_MAGIC while the handle lives                 */
    DsHandle *owner;
};
inline constexpr uint32_t HEAD_MAGIC = 0x5a594e44;   /* "ZYND" */

/* How rec_get moves one bound value, settled when it is bound. */
enum class RecOp : uint8_t {
    number,                    /* the 8-byte double                                 */
    chars_8,                   /* blank-padded or cut bytes, width 8                */
    chars_4_7,                 /* ... width 4 to 7                                  */
    chars_9_16,                /* ... width 9 to 16                                 */
    chars,                     /* ... any other width                               */
    whole_text,                /* number as text, whole numbers inline              */
    number_text,               /* number or date as text, the general way           */
};

/* One variable bound in a record set. */
struct RecBinding {
    size_t cell_offset;        /* bytes from the first cell to its column's         */
    RecOp op;
    ValueKind value_kind;
    int16_t decimals;
    int32_t length;
    char *buffer;
};

struct RecSet {
    DsHandle *ds = nullptr;
    int32_t capacity = 0;
    std::vector<RecBinding> bindings;
};

/*
** What the layer keeps in the host's own bytes of an attr_rec that var_info fills, so
** that a record a module hands on unchanged to out_add_var keeps the logical type of
** its variable (a date stays a date):
**
**   OFFSET SIZE  FIELD         DESCRIPTION
**       49    1  host_d[0]     ATTR_KIND_TAG when host_d[1] holds a kind
**       50    1  host_d[1]     the variable's ValueKind
**
** A record cleared by var_attr_init has no tag: its numeric variable is a plain number.
*/
inline constexpr size_t ATTR_TAG_BYTE = 0;
inline constexpr size_t ATTR_KIND_BYTE = 1;
inline constexpr uint8_t ATTR_KIND_TAG = 0xD7;
static_assert(offsetof(attr_rec, host_d) == 49, "attr_rec.host_d");
static_assert(sizeof(attr_rec::host_d) > ATTR_KIND_BYTE, "the kind fits in host_d");

/* One variable of an output layout and where rec_put takes its value. */
struct OutBinding {
    Variable var;
    const char *buffer = nullptr;
    int32_t length = 0;
};

struct OutSet {
    DsHandle *ds = nullptr;
    int32_t capacity = 0;
    std::vector<OutBinding> vars;      /* as added                                      */
    std::vector<uint32_t> written;     /* indexes into vars after KEEP=/DROP=           */
    std::vector<OutValue> row;         /* one per written variable                      */
    bool finished = false;
};

struct DsHandle {
    DsHead head{};
    Location location;
    DatasetOptions options;
    bool output = false;

    /* input */
    std::unique_ptr<InputTable> table;
    std::vector<uint32_t> columns;     /* variable number - 1 -> engine column          */
    std::unique_ptr<TableReader> reader;
    const Cell *cells = nullptr;       /* reader->cells(), kept for rec_get              */
    bool skipped = false;              /* FIRSTOBS= rows passed                         */
    bool plain_read = false;           /* rows go straight to the reader: no FIRSTOBS= or OBS= left */
    int64_t delivered = 0;             /* observations handed out since read_begin       */
    int32_t read_status = 0;           /* sticky failing status of reading               */
    /* Reading in parts: from the next read_begin on, only the rows between two places
       (FIRSTOBS= and OBS= are already in them), every row counted in `delivered`. */
    std::vector<uint32_t> group_columns;   /* GROUPBY= columns: rows come grouped    */
    bool spanned = false;
    RowPlace span_from, span_to;
    bool count_rows = false;
    std::vector<std::unique_ptr<RecSet>> recsets;

    /* output */
    StorageEngine *engine = nullptr;
    std::unique_ptr<OutSet> outset;
    std::unique_ptr<TableWriter> writer;

    /* variable names in upper case -> index from 0 (the first of equal names), filled
       as lookups need it: a wide data set is searched by name once per variable */
    std::unordered_map<std::string, int32_t> name_index;
    int32_t indexed = 0;               /* variables in name_index so far                */

    host_ds *ds() { return &head.head; }
    int32_t variable_count() const;
    const Variable &variable(int32_t index) const;   /* from 0 */
    /* Index from 0 of the variable of this name (any case), or -1. */
    int32_t find_variable(std::string_view name);
};

/* The handle of a host_ds, or null when it is not a live handle. */
DsHandle *handle_of(host_ds *ds);
/* The same for the row-by-row entries: checks the head only, not the registry. */
inline DsHandle *head_owner(host_ds *ds)
{
    if (ds == nullptr) return nullptr;
    DsHead *head = reinterpret_cast<DsHead *>(ds);
    return head->magic == HEAD_MAGIC ? head->owner : nullptr;
}
bool recset_is_live(const RecSet *rs);
bool outset_is_live(const OutSet *os);
void register_recset(RecSet *rs);
void forget_recset(RecSet *rs);
void register_outset(OutSet *os);

/* Reading: ds_read_begin, and the general case of host_ds.read_next (FIRSTOBS=, OBS=,
   the first row, a failure before). */
int32_t begin_reading(DsHandle *h);
int32_t read_next_row(DsHandle *h);
/* ds_read_end and ds_close: the reader goes, its failure stays. */
void end_reading(DsHandle *h);

/* The handles of the step, in the order they were opened. */
std::vector<DsHandle *> step_handles();

/* A row is there for rec_get. */
inline bool has_row(const DsHandle *h) { return h->reader != nullptr && h->reader->at_row; }

/* The layer's one-line message, as a failing status. */
int32_t layer_status(const std::string &text);

}  // namespace zyn

#endif
