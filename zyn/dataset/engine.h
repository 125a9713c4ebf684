/*
** The storage engine interface: what the data set layer asks of a kind of storage.
** An engine finds a member in a folder, describes its variables, streams its rows as
** cells, and writes a new member that replaces the old one only on commit. The layer
** above (handles.cpp, ds_services.cpp) applies data set options, binds values into
** module buffers and formats text; an engine never sees a module record.
*/
#ifndef ZYN_DATASET_ENGINE_H
#define ZYN_DATASET_ENGINE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../abi/host_api.h"

namespace zyn {

/* What a numeric variable's values mean; decides their text form. */
enum class ValueKind : uint8_t {
    string,      /* character                                     */
    number,      /* any number                                    */
    integer,     /* whole numbers only                            */
    date,        /* days since 1970-01-01                         */
    datetime,    /* seconds since 1970-01-01T00:00:00             */
    time,        /* seconds since midnight                        */
};

inline bool kind_is_numeric(ValueKind k) { return k != ValueKind::string; }

/* One variable of a data set as an engine describes it. */
struct Variable {
    std::string name;
    std::string label;
    std::string format;        /* display format name, empty: none                     */
    ValueKind kind = ValueKind::string;
    int32_t length = 1;        /* bytes of a character value; 8 for a numeric          */
    int32_t text_width = 1;    /* width of the value as text                           */
    int32_t decimals = -1;     /* fixed decimals of the format, -1: best fit           */

    int type() const { return kind_is_numeric(kind) ? VAR_NUMERIC : VAR_CHARACTER; }
};

/* Readable bytes an engine guarantees after the start of every character cell's text,
   whatever its length, so that short values can be copied a vector at a time. */
inline constexpr size_t CELL_TEXT_SLACK = 64;

/* One value of the current row. Character values point into the engine's buffer and
   stay valid until the next row is read (followed by CELL_TEXT_SLACK readable bytes
   at least); numeric values are in `number` (NaN: missing). */
struct Cell {
    const char *text = nullptr;
    uint32_t len = 0;
    double number = 0;
};

/* Where a member lives and how messages name it. */
struct Location {
    std::string display;       /* WORK.TX, or the path as written                      */
    std::string folder;        /* folder (or database) of a library member; empty for a path */
    std::string member;        /* member name as written; empty for a path             */
    std::string path;          /* file path of a path name; empty for a member         */
};

/* A place between rows of an input, where a part of its rows begins or ends: the
   engine's position (a byte offset for a file), the physical line there and the rows
   before it. Parallel reading cuts an input at such places. */
struct RowPlace {
    int64_t offset = 0;
    int64_t line = 1;
    int64_t rows = 0;
};

/* Places of one input found in one pass (InputTable::cut_places). */
struct RowCuts {
    RowPlace first;                /* where the first row asked for starts             */
    RowPlace end;                  /* after the last row asked for                     */
    std::vector<RowPlace> at;      /* per position asked for: the first place from it  */
};

/* Streams the rows of an open input. next() returns 0 with cells() holding the row,
   STATUS_EOD after the last row, or a failing status (sticky) whose text names the data
   set, file, line, column and variable. skip() reads a row without converting it.
   Neither throws: the layer calls next() straight from a module's read_next. at_row
   tells whether the last next() delivered a row (cells() holds it); failure holds the
   sticky failing status once there is one. */
class TableReader {
public:
    virtual ~TableReader() = default;
    virtual int32_t next() noexcept = 0;
    virtual int32_t skip() noexcept = 0;
    virtual const Cell *cells() const = 0;   /* indexed by column (variable number - 1) */
    /* Where the row last delivered starts (its rows field is not filled); false when
       the engine cannot tell. */
    virtual bool row_place(RowPlace *) const { return false; }
    bool at_row = false;
    int32_t failure = 0;
};

/* An input member: its variables and row count, and readers over it. */
class InputTable {
public:
    virtual ~InputTable() = default;
    virtual const std::vector<Variable> &variables() const = 0;
    /* Number of rows, or a failing status in *status. May scan the member once. */
    virtual int64_t row_count(int32_t *status) = 0;
    /* A reader from the first row; `needed` marks the columns whose values are used. */
    virtual std::unique_ptr<TableReader> reader(const std::vector<bool> &needed) = 0;

    /* Cutting the rows for reading them in parts at once. Engines that cannot read from a
       position keep these defaults, and their inputs are read whole. */
    /* Bytes of the member, -1 when it has no such size. */
    virtual int64_t byte_size() const { return -1; }
    /* The file the rows are read from (its device and inode), false when there is none. */
    virtual bool file_identity(uint64_t * /*device*/, uint64_t * /*inode*/) const { return false; }
    /* In one pass: where data row first_row (from 1) starts, the place after row
       last_row (-1: the last) and the first place at or after each position of
       `positions` (ascending). False when the input cannot be cut; a failing status in
       *status when it could not be read. */
    virtual bool cut_places(int64_t /*first_row*/, int64_t /*last_row*/, const std::vector<int64_t> & /*positions*/,
                            RowCuts * /*out*/, int32_t * /*status*/)
    {
        return false;
    }
    /* A reader of the rows between two places that cut_places gave; null when the
       engine cannot read from a place. */
    virtual std::unique_ptr<TableReader> span_reader(const std::vector<bool> & /*needed*/, const RowPlace & /*from*/,
                                                     const RowPlace & /*to*/)
    {
        return nullptr;
    }
};

/* One value of a row to be written: character bytes without trailing blanks, or a
   number (NaN: missing). */
struct OutValue {
    const char *text = nullptr;
    uint32_t len = 0;
    double number = 0;
};

/* A new member being written. begin() fixes the variables; put() stages a row,
   write() appends the staged row; commit() puts the member in place of the old one,
   discard() (also on destruction without commit) leaves the old one untouched.
   Every failing status carries its message. */
class TableWriter {
public:
    virtual ~TableWriter() = default;
    virtual int32_t begin(const std::vector<Variable> &vars) = 0;
    virtual void put(const OutValue *values) = 0;
    virtual int32_t write() = 0;
    virtual int32_t commit() = 0;
    virtual void discard() = 0;
    virtual int64_t rows_written() const = 0;

    /* Writes `count` rows that differ in one numeric column only: `values` as put()
       takes them, with values[column].number taking numbers[0], numbers[1], ... in
       turn (column -1: every row is `values`). The same rows, bytes and statuses as
       put() and write() row by row, which is what this default does; an engine may
       lay out the common part once. Stops at the first failing status; *written gets
       the rows written. */
    virtual int32_t write_rows(OutValue *values, int32_t column, const double *numbers, int32_t count,
                               int32_t *written)
    {
        *written = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (column >= 0) values[column].number = numbers[i];
            put(values);
            int32_t st = write();
            if (st != 0) return st;
            ++*written;
        }
        return 0;
    }

    /* Writing in parts at once: a writer of the same variables whose rows go, without a
       header, to the open file fd (a part's spool); null (and can_spool false) when
       the engine cannot. */
    virtual bool can_spool() const { return false; }
    virtual std::unique_ptr<TableWriter> spool_writer(int /*fd*/) { return nullptr; }
    /* A spool writer's rows written out to its file: 0 or a failing status. */
    virtual int32_t finish_spool() { return 0; }
    /* Appends the first `bytes` bytes of the file fd, `rows` rows that a spool writer of
       this writer wrote, after the rows written so far. */
    virtual int32_t append_spool(int /*fd*/, int64_t /*bytes*/, int64_t /*rows*/) { return HOST_STATUS_MASK & 0x7FFFFFFF; }

    /* The spools of all parts copied into the output at once, each at its own place (by
       any thread: place_spool in ds_parts.h), in place of append_spool one after the
       other. begin_placing writes out the rows so far and gives the output's file and
       the offset where the first spool's bytes go; -1 when the writer cannot (then
       append_spool). end_placing takes the `bytes` and `rows` of every spool copied
       (error: the errno of a copy that failed, then the output is not kept). */
    virtual int begin_placing(int64_t * /*at*/) { return -1; }
    /* The file that commit() replaces, when it is one; empty otherwise. */
    virtual std::string replaced_file() const { return {}; }
    virtual int32_t end_placing(int64_t /*bytes*/, int64_t /*rows*/, int /*error*/) { return HOST_STATUS_MASK & 0x7FFFFFFF; }
};

/* A kind of storage. An engine that serves a location reads and writes it; otherwise
   the layer tries the engines in order, the first that has the member reads it, and
   new members are written by the first engine. */
class StorageEngine {
public:
    virtual ~StorageEngine() = default;
    virtual const char *name() const = 0;
    virtual bool has_member(const Location &loc) const = 0;
    /* True when the location's library belongs to this engine: its members are read
       and written by this engine alone, whether they exist or not. */
    virtual bool serves(const Location &) const { return false; }
    /* null with *error set when the member cannot be opened */
    virtual std::unique_ptr<InputTable> open_input(const Location &loc, std::string *error) = 0;
    virtual std::unique_ptr<TableWriter> open_output(const Location &loc, std::string *error) = 0;
    /* The files of the member, those there and those an output would write, for checks
       against other files (the log); none for storage that is not files. */
    virtual std::vector<std::string> member_files(const Location &) const { return {}; }
};

/* The engines, in the order they are tried. */
const std::vector<StorageEngine *> &storage_engines();

struct DatasetName;
/* Where a data set name points: false with *error for an empty path, a member name that
   is no data set name, or a library that is not assigned. */
bool locate_dataset(const DatasetName &name, Location *loc, std::string *error);
/* The engine that reads the input at loc: the one that serves it, else the first that
   has the member; null when none has it. */
StorageEngine *input_engine_for(const Location &loc);

}  // namespace zyn

#endif
