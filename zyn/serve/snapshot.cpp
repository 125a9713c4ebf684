/*
** Copies a data set into a memory table through the storage engine that serves it, the
** same engines and the same name rules a step uses to open its inputs.
*/
#include "snapshot.h"

#include <sys/stat.h>

#include <cmath>

#include "core/host_core.h"
#include "core/text.h"
#include "dataset/engine.h"

namespace zyn::serve {

namespace {

// A data set may consist of several files; the latest time among them counts. Files that cannot be
// examined are skipped, and with none left the result is 0.
double newest_mtime(const DatasetName &name)
{
    double newest = 0;
    for (const DatasetFile &f : dataset_files(name)) {
        struct stat st {};
        if (::stat(f.path.c_str(), &st) != 0) continue;
        double t = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
        if (t > newest) newest = t;
    }
    return newest;
}

}  // namespace

// Reads row by row into one column per variable: numbers go into `numbers`, texts into a value
// table with a code per row. *mtime is written only on success.
std::shared_ptr<const MemoryTable> snapshot_dataset(const DatasetName &name, double *mtime, std::string *error)
{
    Location loc;
    if (!locate_dataset(name, &loc, error)) return nullptr;
    StorageEngine *engine = input_engine_for(loc);
    if (engine == nullptr) {
        *error = "The data set " + loc.display + " does not exist.";
        return nullptr;
    }
    std::unique_ptr<InputTable> input = engine->open_input(loc, error);
    if (!input) return nullptr;
    const std::vector<Variable> &vars = input->variables();
    auto table = std::make_shared<MemoryTable>();
    table->columns.resize(vars.size());
    for (size_t c = 0; c < vars.size(); ++c) table->columns[c].var = vars[c];
    // Asks for every variable, so that cells[c] below belongs to columns[c].
    std::unique_ptr<TableReader> reader = input->reader(std::vector<bool>(vars.size(), true));
    for (;;) {
        int32_t st = reader->next();
        if (st == STATUS_EOD) break;
        if (st != 0) {
            *error = status_text(st);
            if (error->empty()) *error = "The data set " + loc.display + " could not be read.";
            return nullptr;
        }
        const Cell *cells = reader->cells();
        for (size_t c = 0; c < vars.size(); ++c) {
            MemoryColumn &col = table->columns[c];
            if (kind_is_numeric(col.var.kind)) {
                col.numbers.push_back(cells[c].number);
                continue;
            }
            // Trailing blanks do not count: "ab  " is stored with length 2, and a text of blanks
            // alone becomes missing, just like an empty one.
            uint32_t len = cells[c].len;
            while (len > 0 && cells[c].text[len - 1] == ' ') --len;
            if (len == 0) {
                col.codes.push_back(MEMORY_MISSING);
                continue;
            }
            /* Rules repeat few distinct texts per column; a table of them keeps one copy. */
            if (!col.add_value(cells[c].text, len)) {
                *error = "The data set " + loc.display + " has too many values in " + col.var.name + ".";
                return nullptr;
            }
            // Text v lies between starts[v] and starts[v + 1], so `starts` has one entry more than
            // there are texts: with 3 entries, the text just added is number 1.
            col.codes.push_back(uint32_t(col.starts.size() - 2));
        }
        ++table->rows;
    }
    // Closes the text columns once all their values are in; numeric columns have no value table to
    // finish.
    for (MemoryColumn &col : table->columns)
        if (!kind_is_numeric(col.var.kind)) col.finish();
    *mtime = newest_mtime(name);
    return table;
}

// For character columns only, with `row` from 0 to rows - 1; neither is checked here.
std::string column_text(const MemoryColumn &col, int64_t row)
{
    // The row's code picks the text: with `starts` 0, 3, 5, code 1 is the two bytes from offset 3.
    uint32_t v = col.codes[size_t(row)];
    if (v == MEMORY_MISSING) return std::string();
    const char *s = col.bytes.data() + col.starts[v];
    size_t n = size_t(col.starts[v + 1] - col.starts[v]);
    while (n > 0 && s[n - 1] == ' ') --n;
    return std::string(s, n);
}

// Both names are compared in upper case, and the first match in column order wins. Callers rely on
// null for an absent column: the count of ITEM1, ITEM2 and so on in rules_layout.cpp ends at the
// first gap.
const MemoryColumn *find_column(const MemoryTable &t, const std::string &name)
{
    std::string want = upper(name);
    for (const MemoryColumn &c : t.columns)
        if (upper(c.var.name) == want) return &c;
    return nullptr;
}

}  // namespace zyn::serve
