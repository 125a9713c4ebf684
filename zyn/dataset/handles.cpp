/*
** The step's registry of data set handles: opening inputs and outputs through the
** storage engines with their data set options, reading rows with FIRSTOBS= and OBS=,
** and the end of the step, where outputs are committed or discarded and every handle,
** record set and layout is freed.
*/
#include "handles.h"

#include "grouped_reader.h"

#include <algorithm>
#include <unordered_set>

#include "../core/host_core.h"
#include "../core/progress.h"
#include "../core/stop_signals.h"
#include "../core/text.h"
#include "db_library.h"

namespace zyn {

namespace {

// Keeps the data sets a step has open and carries each call on them to the right storage engine. A
// module holds a host_ds pointer, which is the start of a DsHandle's head; magic and owner in that
// head lead back to the handle. Opening turns a name into a Location, picks an engine, checks the
// options and only then registers a handle. Reading takes the general way for the first row and,
// where nothing has to be counted, goes straight to the reader after it. end_step_datasets ends
// the readers, commits or discards the writers and then frees everything, so pointers handed out
// earlier end with the step.
struct StepRegistry {
    std::vector<std::unique_ptr<DsHandle>> handles;
    std::unordered_set<const DsHandle *> live;
    std::unordered_set<const RecSet *> recsets;
    std::unordered_set<const OutSet *> outsets;
    /* The handles found live most recently: a step reads one data set and writes
       another, one call at a time, and a handle stays live until the step ends. */
    const DsHandle *recent[2] = {nullptr, nullptr};
};

StepRegistry &registry()
{
    static StepRegistry r;
    return r;
}

// Declared ahead because new_handle puts their addresses into every head it makes.
int32_t read_next_entry(ds_access *blk) noexcept;
int32_t write_entry(ds_access *blk);

/* The engine that serves the location, else for input the first that has the member,
   else the first engine. */
StorageEngine *engine_for(const Location &loc, bool input)
{
    StorageEngine *engine = nullptr;
    if (input) {
        engine = input_engine_for(loc);
    } else {
        // The loop runs on after a match; the null test is what makes the first serving engine
        // win.
        for (StorageEngine *e : storage_engines())
            if (engine == nullptr && e->serves(loc)) engine = e;
    }
    // With no engine found the front one gets the open call and has to answer for the data set.
    // The list of engines must not be empty.
    return engine != nullptr ? engine : storage_engines().front();
}

// Makes a handle and hands it to the registry, which owns it until the step ends. The head points
// back at its own handle, so a DsHandle must stay at its address and is held by unique_ptr.
DsHandle *new_handle(const Location &loc, const DatasetOptions &options, bool output)
{
    auto h = std::make_unique<DsHandle>();
    h->location = loc;
    h->options = options;
    h->output = output;
    h->head.head.read_next = read_next_entry;
    h->head.head.write = write_entry;
    h->head.magic = HEAD_MAGIC;
    h->head.owner = h.get();
    // Taken before the move below, which leaves h empty.
    DsHandle *p = h.get();
    registry().live.insert(p);
    registry().handles.push_back(std::move(h));
    return p;
}

/* Variable numbers after KEEP= and DROP=; false with *error for a name not there. */
bool select_columns(const std::vector<Variable> &vars, const DatasetOptions &opt,
                    const std::string &display, std::vector<uint32_t> *columns, std::string *error)
{
    // Without KEEP= every variable starts as kept, with it none does. DROP= is applied second and
    // wins: for variables A, B, C with KEEP=A B and DROP=B the result is column 0 alone.
    std::vector<bool> keep(vars.size(), opt.keep.empty());
    auto find = [&](const std::string &n) -> int {
        for (size_t c = 0; c < vars.size(); ++c)
            if (same_nocase(vars[c].name, n)) return int(c);
        return -1;
    };
    for (const std::string &n : opt.keep) {
        int c = find(n);
        if (c < 0) {
            *error = "Variable " + upper(n) + " named in KEEP= is not in data set " + display + ".";
            return false;
        }
        keep[size_t(c)] = true;
    }
    for (const std::string &n : opt.drop) {
        int c = find(n);
        if (c < 0) {
            *error = "Variable " + upper(n) + " named in DROP= is not in data set " + display + ".";
            return false;
        }
        keep[size_t(c)] = false;
    }
    columns->clear();
    // Walking the variables, not the option lists, keeps the data set's own order: KEEP=C A still
    // gives A before C.
    for (size_t c = 0; c < vars.size(); ++c)
        if (keep[c]) columns->push_back(uint32_t(c));
    return true;
}

/* A data set that could not be opened for lack of memory: the step ends as memory
   exhausted, whatever the caller makes of the failure. */
host_ds *no_memory_to_open(const DatasetName &name, std::string *error) noexcept
{
    // Noted before the message is built, because building it allocates and may fail again; *error
    // then stays as it was.
    note_memory_exhausted();
    try {
        *error = "There is not enough memory to open data set " +
                 (name.is_path ? "'" + name.path + "'" : upper((name.library.empty() ? "" : name.library + ".") + name.member)) +
                 " (out of memory).";
    } catch (...) {
    }
    return nullptr;
}

// Turns every exception into a status, as nothing may leave a noexcept function called by a
// module. Making a message can itself throw, hence the inner try blocks, each with a plainer
// answer behind it.
[[gnu::noinline]] int32_t read_next_general(DsHandle *h) noexcept
{
    try {
        if (h == nullptr) return layer_status("A data set was read through an access block that names no open data set.");
        return read_next_row(h);
    } catch (const std::bad_alloc &) {
        try {
            return host_status_no_memory("Reading a data set failed: there is not enough memory (out of memory).");
        } catch (...) {
            return host_status_no_memory({});
        }
    } catch (const std::exception &e) {
        try {
            return layer_status(std::string("Reading a data set failed: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    // The last resort, reached when not even a message could be made: a constant that needs no
    // memory. Masking off the top bit keeps it from being negative.
    return int32_t(HOST_STATUS_MASK & 0x7FFFFFFF);
}

/* Row after row, straight to the reader (which does not throw; end_reading keeps its
   failure); the rest the general way. */
int32_t read_next_entry(ds_access *blk) noexcept
{
    // head_owner looks at the magic alone, which spares each row the registry lookup that
    // handle_of may do. A stop request leaves the short way, so that read_next_row can record it
    // as the data set's status.
    DsHandle *h = blk != nullptr ? head_owner(blk->ds) : nullptr;
    if (h != nullptr && h->plain_read && !stop_requested()) [[likely]] return h->reader->next();
    return read_next_general(h);
}

int32_t write_entry(ds_access *blk)
{
    try {
        // Writing asks handle_of, so the handle is checked against the registry here.
        DsHandle *h = blk != nullptr ? handle_of(blk->ds) : nullptr;
        if (h == nullptr) return layer_status("A data set was written through an access block that names no open data set.");
        int32_t st;
        if (stop_requested())
            st = layer_status(k_stopped_text);
        else if (!h->output)
            st = layer_status("Data set " + h->location.display + " is open for reading, not writing.");
        else if (!h->writer)
            st = layer_status("Data set " + h->location.display + " has no finished variable layout to write.");
        else
            st = h->writer->write();
        // The status is also left in the public head, for a row that worked as well as for one
        // that failed.
        h->head.head.status = st;
        return st;
    } catch (const std::exception &e) {
        return layer_status(std::string("Writing a data set failed: ") + e.what());
    }
}

}  // namespace

// Fills path for a data set named by path, or folder and member for one in a library; the other
// fields stay as they were. display is the name used in messages.
bool locate_dataset(const DatasetName &name, Location *loc, std::string *error)
{
    if (name.is_path) {
        if (name.path.empty()) {
            *error = "A data set path is empty.";
            return false;
        }
        loc->path = name.path;
        loc->display = "'" + name.path + "'";
        return true;
    }
    std::string lib = upper(name.library.empty() ? std::string(WORK_LIBRARY) : name.library);
    // A separator could lead the member into another folder, and a NUL would end the name early
    // wherever it is used as a C string.
    if (name.member.empty() || name.member.find_first_of("/\\") != std::string::npos ||
        name.member.find('\0') != std::string::npos) {
        *error = "'" + name.member + "' is not a data set name.";
        return false;
    }
    auto folder = library_folder(lib);
    if (!folder) {
        *error = "Library " + lib + " is not assigned.";
        return false;
    }
    loc->folder = *folder;
    // The member keeps the case it was given in; just the display name is put in upper case.
    loc->member = name.member;
    loc->display = lib + "." + upper(name.member);
    return true;
}

// Two passes, because an engine that serves the location goes before one that merely has the
// member, even when the latter stands earlier in the list. Null means that neither pass found one.
StorageEngine *input_engine_for(const Location &loc)
{
    for (StorageEngine *e : storage_engines())
        if (e->serves(loc)) return e;
    for (StorageEngine *e : storage_engines())
        if (e->has_member(loc)) return e;
    return nullptr;
}

int32_t layer_status(const std::string &text) { return host_status(text); }

// An output counts the variables as added, before KEEP= and DROP=; an input counts those left
// after them.
int32_t DsHandle::variable_count() const
{
    if (output) return outset ? int32_t(outset->vars.size()) : 0;
    return int32_t(columns.size());
}

// The index is not checked: it must lie from 0 to variable_count() - 1. For an input it goes
// through columns, so with columns {0, 2} index 1 is the table's variable 2.
const Variable &DsHandle::variable(int32_t index) const
{
    if (output) return outset->vars[size_t(index)].var;
    return table->variables()[columns[size_t(index)]];
}

// emplace leaves a key that is already there alone, so of two equal names the first answers. With
// 3 variables indexed and 5 in the layout, just numbers 3 and 4 are added; this relies on
// variables being added at the end.
int32_t DsHandle::find_variable(std::string_view name)
{
    /* An output's layout grows while the module adds variables: the index catches up. */
    for (int32_t n = variable_count(); indexed < n; ++indexed) name_index.emplace(upper(variable(indexed).name), indexed);
    auto it = name_index.find(upper(name));
    return it == name_index.end() ? -1 : it->second;
}

DsHandle *handle_of(host_ds *ds)
{
    if (ds == nullptr) return nullptr;
    // The cast holds because the host_ds is the first member of DsHead.
    DsHead *head = reinterpret_cast<DsHead *>(ds);
    if (head->magic != HEAD_MAGIC) return nullptr;
    DsHandle *h = head->owner;
    StepRegistry &r = registry();
    // A hit here skips the set lookup. It can be relied on because handles leave the live set in
    // one place, end_step_datasets, which empties these two entries as well.
    if (h != nullptr && (h == r.recent[0] || h == r.recent[1])) return h;
    if (r.live.count(h) == 0) return nullptr;
    r.recent[1] = r.recent[0];
    r.recent[0] = h;
    return h;
}

// The sets hold bare addresses and own nothing. A pointer is looked up without being followed, so
// one that was not registered is refused, not read.
bool recset_is_live(const RecSet *rs) { return rs != nullptr && registry().recsets.count(rs) != 0; }
bool outset_is_live(const OutSet *os) { return os != nullptr && registry().outsets.count(os) != 0; }
void register_recset(RecSet *rs) { registry().recsets.insert(rs); }
void forget_recset(RecSet *rs) { registry().recsets.erase(rs); }
void register_outset(OutSet *os) { registry().outsets.insert(os); }

// All that can be refused is checked before new_handle, so an open that fails these checks leaves
// no handle in the step.
host_ds *open_input(const DatasetName &name, const DatasetOptions &options, std::string *error)
{
    try {
        Location loc;
        if (!locate_dataset(name, &loc, error)) return nullptr;
        if (options.firstobs && *options.firstobs < 1) {
            *error = "FIRSTOBS= of data set " + loc.display + " must be 1 or more.";
            return nullptr;
        }
        // OBS=0 is allowed and delivers no rows: read_next_row finds 0 delivered rows against a
        // limit of 0 and reports the end.
        if (options.obs && *options.obs < 0) {
            *error = "OBS= of data set " + loc.display + " must be 0 or more.";
            return nullptr;
        }
        StorageEngine *engine = engine_for(loc, true);
        std::unique_ptr<InputTable> table = engine->open_input(loc, error);
        if (!table) return nullptr;
        std::vector<uint32_t> columns;
        if (!select_columns(table->variables(), options, loc.display, &columns, error)) return nullptr;
        std::vector<uint32_t> group_columns;
        // GROUPBY= is looked up among all variables of the table, not the kept ones, so rows can
        // be grouped by a variable that DROP= removes.
        for (const std::string &n : options.groupby) {
            const std::vector<Variable> &vars = table->variables();
            auto it = std::find_if(vars.begin(), vars.end(), [&](const Variable &v) { return same_nocase(v.name, n); });
            if (it == vars.end()) {
                *error = "Variable " + upper(n) + " named in GROUPBY= is not in data set " + loc.display + ".";
                return nullptr;
            }
            group_columns.push_back(uint32_t(it - vars.begin()));
        }
        DsHandle *h = new_handle(loc, options, false);
        h->engine = engine;
        h->table = std::move(table);
        h->columns = std::move(columns);
        h->group_columns = std::move(group_columns);
        return h->ds();
    } catch (const std::bad_alloc &) {
        // std::bad_alloc is itself a std::exception, so its handler has to stand first.
        return no_memory_to_open(name, error);
    } catch (const std::exception &e) {
        *error = std::string("Opening a data set failed: ") + e.what();
        return nullptr;
    }
}

host_ds *open_output(const DatasetName &name, const DatasetOptions &options, std::string *error)
{
    // Cleared as soon as an output is asked for, even if opening it fails; end_step_datasets sets
    // it when all commits have worked.
    note_outputs_replaced(false);
    try {
        Location loc;
        if (!locate_dataset(name, &loc, error)) return nullptr;
        if (options.obs || options.firstobs) {
            *error = "OBS= and FIRSTOBS= apply only to data sets that are read, not to " + loc.display + ".";
            return nullptr;
        }
        if (!options.groupby.empty()) {
            *error = "GROUPBY= applies only to data sets that are read, not to " + loc.display + ".";
            return nullptr;
        }
        StorageEngine *engine = engine_for(loc, false);
        /* Opening the writer checks the folder and the name; the files come at out_finish. */
        if (!engine->open_output(loc, error)) return nullptr;
        // The handle starts without a writer, and write_entry refuses rows until it has one. KEEP=
        // and DROP= are not checked yet, as the output has no variables to check them against.
        DsHandle *h = new_handle(loc, options, true);
        h->engine = engine;
        return h->ds();
    } catch (const std::bad_alloc &) {
        return no_memory_to_open(name, error);
    } catch (const std::exception &e) {
        *error = std::string("Opening a data set failed: ") + e.what();
        return nullptr;
    }
}

// Asks every engine, so files of several engines can be listed for one name. A name that cannot be
// located gives an empty list and its message is dropped.
std::vector<DatasetFile> dataset_files(const DatasetName &name)
{
    std::vector<DatasetFile> out;
    Location loc;
    std::string error;
    if (!locate_dataset(name, &loc, &error)) return out;
    for (StorageEngine *e : storage_engines())
        for (std::string &f : e->member_files(loc)) out.push_back({std::move(f), loc.display});
    return out;
}

// A pointer that is no live handle gives an empty list, the same answer as a data set without
// variables.
std::vector<VariableInfo> dataset_variables(host_ds *ds)
{
    std::vector<VariableInfo> out;
    DsHandle *h = handle_of(ds);
    if (h == nullptr) return out;
    for (int32_t i = 0; i < h->variable_count(); ++i)
        out.push_back({h->variable(i).name, h->variable(i).type()});
    return out;
}

std::string dataset_display_name(host_ds *ds)
{
    DsHandle *h = handle_of(ds);
    return h ? h->location.display : std::string();
}

int32_t begin_reading(DsHandle *h)
{
    if (h->output) return layer_status("Data set " + h->location.display + " is open for writing, not reading.");
    // Indexed by the table's own column numbers, so it covers all its variables, not just the kept
    // ones.
    std::vector<bool> needed(h->table->variables().size(), false);
    for (uint32_t c : h->columns) needed[c] = true;
    if (!h->count_rows) {
        // A part adds just its own bytes to the progress total: from offset 4096 to 12288 that is
        // 8192.
        int64_t bytes = h->spanned ? h->span_to.offset - h->span_from.offset : h->table->byte_size();
        if (bytes > 0) progress_add_total(bytes);
    }
    if (h->spanned) {
        h->reader = h->table->span_reader(needed, h->span_from, h->span_to);
        if (!h->reader) return layer_status("Data set " + h->location.display + " cannot be read in parts.");
    } else if (!h->group_columns.empty()) {
        // Grouping columns must be read even when they are not delivered. No entry in columns
        // leads to a dropped one, so it stays out of the module's sight.
        for (uint32_t c : h->group_columns) needed[c] = true;
        // FIRSTOBS= and OBS= go into the plan because they choose rows in data set order: OBS=100
        // groups the first 100 rows, not 100 rows of the grouped result.
        GroupingPlan plan{h->table->variables(), h->group_columns, needed, h->options.firstobs.value_or(1),
                          h->options.obs, "Data set " + h->location.display};
        h->reader = grouped_reader(h->table->reader(needed), std::move(plan));
    } else {
        h->reader = h->table->reader(needed);
    }
    // The pointer belongs to this reader and has to be fetched anew whenever the reader is
    // replaced.
    h->cells = h->reader->cells();
    h->skipped = false;
    h->plain_read = false;
    h->delivered = 0;
    h->read_status = 0;
    return 0;
}

void end_reading(DsHandle *h)
{
    /* a failure met on the way straight to the reader stays the data set's answer */
    if (h->reader != nullptr && h->read_status == 0) h->read_status = h->reader->failure;
    // From here has_row answers false, since it tests the reader first. If no failure was kept,
    // the next read_next_row begins again at the first row.
    h->reader.reset();
    h->plain_read = false;
}

int32_t read_next_row(DsHandle *h)
{
    // Cleared first, so that after any early return below the next call comes here again.
    h->plain_read = false;
    if (h->read_status != 0) return h->read_status;
    if (stop_requested()) return h->read_status = layer_status(k_stopped_text);
    // A data set read without a begin is begun here.
    if (!h->reader) {
        int32_t st = begin_reading(h);
        if (st != 0) return st;
    }
    // The old row must be gone before the returns below: when OBS= ends the reading, the reader is
    // not called and would still show its last row.
    h->reader->at_row = false;
    /* A part's rows are counted by its span, grouped rows by the grouping reader. */
    bool own_rows = h->spanned || !h->group_columns.empty();
    int64_t first = own_rows ? 1 : h->options.firstobs.value_or(1);
    std::optional<int64_t> obs = own_rows ? std::nullopt : h->options.obs;
    if (!h->skipped) {
        // FIRSTOBS=3 skips two rows, i = 1 and 2. Running out of rows on the way is a plain end of
        // data, not a failure.
        for (int64_t i = 1; i < first; ++i) {
            int32_t st = h->reader->skip();
            if (st == STATUS_EOD) return st;
            if (st != 0) return h->read_status = st;
        }
        h->skipped = true;
    }
    // OBS= is the number of the last row, not a count: FIRSTOBS=3 with OBS=5 allows 5 - 3 + 1 = 3
    // rows, and FIRSTOBS=3 with OBS=2 allows none.
    if (obs && h->delivered >= *obs - first + 1) return STATUS_EOD;
    int32_t st = h->reader->next();
    if (st == 0) {
        // Counted here alone: once plain_read is set, later rows pass this by and delivered stays
        // at 1.
        ++h->delivered;
        /* Without OBS= nothing is left to count: later rows go straight to the reader. */
        h->plain_read = !obs && !h->count_rows;
        return 0;
    }
    // The end of data is not kept as a failure; any other status is, and every later call repeats
    // it.
    if (st != STATUS_EOD) h->read_status = st;
    return st;
}

// Returns false if any output could not be put in place. A failure does not end the loop: the
// outputs after it are still committed.
bool end_step_datasets(bool commit)
{
    StepRegistry &r = registry();
    bool ok = true;
    /* Readers end first: a reader still inside a table (OBS= stopped it early) must not
       hold the lock that putting an output of the same database in place needs. */
    for (auto &h : r.handles)
        if (!h->output) end_reading(h.get());
    /* A stop signal waits until every output is in place or discarded: never half a
       commit, and the handler then tells which. */
    StopSignalsHeld held;
    for (auto &h : r.handles) {
        if (!h->output) continue;
        // The try stands inside the loop, so an exception from one writer does not keep the others
        // from being finished.
        try {
            if (h->writer) {
                if (commit) {
                    int32_t st = h->writer->commit();
                    if (st != 0) {
                        log_line(Level::error, status_text(st));
                        /* The step may already have counted these rows as written. */
                        if (int64_t n = h->writer->rows_written(); n > 0)
                            log_line(Level::note, "Data set " + h->location.display + " is unchanged: the " +
                                                      std::to_string(n) + " row(s) written for it were not kept.");
                        ok = false;
                    }
                } else {
                    h->writer->discard();
                }
            } else if (commit) {
                log_line(Level::note, "Data set " + h->location.display +
                                          " was not replaced: the step defined no variables for it.");
            }
        } catch (const std::exception &e) {
            log_line(Level::error, "Data set " + h->location.display + " could not be put in place: " + e.what());
            ok = false;
        }
    }
    if (commit && ok) note_outputs_replaced(true);
    // handle_of and head_owner refuse a head without the magic, so no handle can be found while
    // they are torn down.
    for (auto &h : r.handles) h->head.magic = 0;
    r.live.clear();
    // handle_of believes these without asking the live set, and a handle of the next step may get
    // the same address.
    r.recent[0] = r.recent[1] = nullptr;
    r.recsets.clear();
    r.outsets.clear();
    r.handles.clear();   /* writers not committed remove their temporary files here */
    forget_unreachable_databases();
    return ok;
}

// Counts the handles opened in this step, including inputs whose reading has ended, as handles
// stay until the step does.
size_t open_dataset_count() { return registry().handles.size(); }

// The registry keeps ownership; the pointers hold until end_step_datasets.
std::vector<DsHandle *> step_handles()
{
    std::vector<DsHandle *> out;
    for (auto &h : registry().handles) out.push_back(h.get());
    return out;
}

}  // namespace zyn
