/*
** brute_cases: writes random scoring cases (random_case.h) with the reference scorer's
** rows, for the differential test of the Python package (python/tests). Each case is a
** folder NNN holding tx.csv, rules.csv, h1.csv and h2.csv (when the case has them) and
** case.json: the options, the kind of every column and the expected rows.
**
**   brute_cases --first SEED --count N --out FOLDER
*/
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "random_case.h"

namespace {

// Returns s as a JSON string with its quotes. Only the quote, the backslash and the newline are
// escaped, so s must hold no other control characters; the newlines come from the describe text.
std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The list runs in column order, so entry i belongs to column i of the CSV header; numeric tx
// items with a text store between give ["number", "string", "number"].
std::string kinds_json(const brute::CaseFile &f)
{
    std::string s = "[";
    for (size_t i = 0; i < f.kinds.size(); i++) s += (i ? ", " : "") + quoted(brute::kind_schema(f.kinds[i]));
    return s + "]";
}

std::string case_json(const brute::Case &k, const std::vector<brute::CaseFile> &files)
{
    std::string s = "{\n";
    s += "  \"seed\": " + std::to_string(k.seed) + ",\n";
    s += std::string("  \"sequence\": ") + (k.sequence ? "true" : "false") + ",\n";
    s += std::string("  \"timed\": ") + (k.timed ? "true" : "false") + ",\n";
    s += std::string("  \"norm\": ") + (k.norm ? "true" : "false") + ",\n";
    s += std::string("  \"no_rhs\": ") + (k.o.no_rhs ? "true" : "false") + ",\n";
    s += std::string("  \"include_all\": ") + (k.o.include_all ? "true" : "false") + ",\n";
    // Without MINSZ/MAXSZ the options still hold 1 and 1000; null tells the reader that no limit
    // was given.
    s += "  \"min_size\": " + (k.sized ? std::to_string(k.o.min_size) : std::string("null")) + ",\n";
    s += "  \"max_size\": " + (k.sized ? std::to_string(k.o.max_size) : std::string("null")) + ",\n";
    s += "  \"same\": " + (k.sequence ? std::to_string((long long)k.o.same) : std::string("null")) + ",\n";
    // 2147483647 is the default and means no WINDOW, so it becomes null, just as program() leaves
    // the option out.
    s += "  \"window\": " +
         (k.sequence && k.o.window < 2147483647.0 ? std::to_string((long long)k.o.window) : std::string("null")) + ",\n";
    s += "  \"hierarchy\": " + std::to_string(k.hierarchy) + ",\n";
    s += std::string("  \"ids\": ") + (k.two_ids ? "[\"cust\", \"store\"]" : "[\"cust\"]") + ",\n";
    s += "  \"kinds\": {";
    for (size_t i = 0; i < files.size(); i++) s += (i ? ", " : "") + quoted(files[i].name) + ": " + kinds_json(files[i]);
    s += "},\n  \"expected\": {";
    bool first = true;
    // Customers for whom no row is expected are absent from the map, so a missing key means no
    // output. With two ids the key is the joined text, such as "3,store-0".
    for (const auto &[cust, ids] : k.expected()) {
        s += (first ? "" : ", ") + quoted(cust) + ": [";
        // JSON has no NaN, so a missing RULEID becomes null. The scorer adds it only to an
        // otherwise empty list: [3, 7] or [null], never a mix.
        for (size_t i = 0; i < ids.size(); i++)
            s += (i ? ", " : "") + (std::isnan(ids[i]) ? std::string("null") : std::to_string((long long)ids[i]));
        s += "]";
        first = false;
    }
    s += "},\n  \"describe\": " + quoted(brute::describe(k)) + "\n}\n";
    return s;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t first = 1;
    int count = 0;
    std::string out;
    // Options are read in pairs: an unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--first") first = (uint32_t)std::strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--count") count = std::atoi(argv[i + 1]);
        else if (a == "--out") out = argv[i + 1];
    }
    if (count <= 0 || out.empty()) {
        std::fprintf(stderr, "usage: brute_cases --first SEED --count N --out FOLDER\n");
        return 2;
    }
    namespace fs = std::filesystem;
    for (int n = 0; n < count; n++) {
        // Folders count from 0 and seeds from --first: --first 100 --count 3 writes 000 to 002
        // with seeds 100 to 102.
        brute::Case k = brute::random_case(first + (uint32_t)n);
        char name[16];
        std::snprintf(name, sizeof name, "%03d", n);
        fs::path dir = fs::path(out) / name;
        fs::create_directories(dir);
        std::vector<brute::CaseFile> files{brute::transactions_file(k), brute::rules_file(k)};
        for (const auto &f : brute::hierarchy_files(k)) files.push_back(f);
        // Binary mode keeps "\n" line ends on every platform. The temporary stream closes at the
        // end of the statement, which flushes the file.
        for (const auto &f : files) std::ofstream(dir / (f.name + ".csv"), std::ios::binary) << brute::csv_text(f);
        std::ofstream(dir / "case.json", std::ios::binary) << case_json(k, files);
    }
    return 0;
}
