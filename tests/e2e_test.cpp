/*
** The driver of the end-to-end cases, one .test file each in tests/e2e (format: tests/e2e/README.md):
** every case lays out its data sets in a fresh WORK folder, runs its program through
** the host and the module, and checks end codes, log lines and OUT= rows.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

// Types stay as written in the case file until schema_json reads them; rows are raw CSV lines that
// go to the member unchanged, so any quoting is up to the case.
struct Dataset {
    std::string member;
    std::vector<std::pair<std::string, std::string>> fields;   /* name, type */
    std::vector<std::string> rows;
};

// What arg means depends on kind: the list of codes for CODE, the text sought for LOG and NOLOG,
// the member for ROWS, HEADER and ABSENT. Only HEADER fills extra and only ROWS fills rows.
struct Expect {
    enum Kind { CODE, LOG, NOLOG, ROWS, HEADER, ABSENT } kind = CODE;
    std::string arg;                 /* text, member or codes */
    std::string extra;               /* header line           */
    std::vector<std::string> rows;
    int line = 0;
};

struct Case {
    std::string file, name;
    int line = 0;
    std::vector<Dataset> datasets;
    std::string program;
    std::vector<Expect> expects;
};

/* GoogleTest names a failing case by this. */
void PrintTo(const Case &c, std::ostream *os) { *os << c.file << ".test:" << c.line << " " << c.name; }

// Found from the path this source was compiled under, so the source tree must still be there when
// the tests run.
fs::path case_folder() { return fs::path(__FILE__).parent_path() / "e2e"; }

bool starts_with(const std::string &s, const std::string &p) { return s.rfind(p, 0) == 0; }

// Also decides where rows end, so a data row that begins like a directive, such as "case 1,2",
// cannot follow a dataset or expect rows line.
bool is_directive(const std::string &l)
{
    return starts_with(l, "case ") || starts_with(l, "dataset ") || l == "program" ||
           starts_with(l, "expect ");
}

std::vector<std::string> words(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

/* Rows after a directive: up to a blank line, a comment-free directive or the end. */
std::vector<std::string> take_rows(const std::vector<std::string> &lines, size_t *i)
{
    std::vector<std::string> rows;
    // Looks one line ahead and leaves *i on the last row taken, since the caller's loop does its
    // own ++i. With the directive at index 4, rows at 5 and 6 and a blank at 7, *i ends at 6. A
    // line starting with # counts as a row here.
    while (*i + 1 < lines.size() && !lines[*i + 1].empty() && !is_directive(lines[*i + 1])) {
        ++*i;
        rows.push_back(lines[*i]);
    }
    return rows;
}

// One pass in which the directives that own further lines move i past them; a malformed line
// throws and ends the parse of the whole file.
std::vector<Case> parse_file(const fs::path &p)
{
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<Case> cases;
    // Never returns, so the code after a call may rely on the condition it checked. It takes a
    // zero-based index and reports a one-based line.
    auto fail = [&](size_t i, const std::string &what) {
        throw std::runtime_error(p.filename().string() + ":" + std::to_string(i + 1) + ": " + what);
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.empty() || l[0] == '#') continue;
        if (starts_with(l, "case ")) {
            Case c;
            c.file = p.stem().string();
            c.name = l.substr(5);
            c.line = (int)i + 1;
            cases.push_back(c);
            continue;
        }
        if (cases.empty()) fail(i, "a case must start with 'case NAME'");
        // The reference stays good for the rest of this pass, because cases grows only in the
        // branch above, which continues.
        Case &c = cases.back();
        if (starts_with(l, "dataset ")) {
            auto w = words(l.substr(8));
            if (w.empty()) fail(i, "dataset needs a member name");
            Dataset d;
            d.member = w[0];
            // The first colon splits name from type: "x:string(8)" gives x and string(8).
            for (size_t k = 1; k < w.size(); ++k) {
                auto colon = w[k].find(':');
                if (colon == std::string::npos) fail(i, "field '" + w[k] + "' needs :TYPE");
                d.fields.emplace_back(w[k].substr(0, colon), w[k].substr(colon + 1));
            }
            d.rows = take_rows(lines, &i);
            c.datasets.push_back(d);
        } else if (l == "program") {
            // Everything up to "end" is program text, blank lines, # lines and directive
            // look-alikes included. A second program block in the same case is appended to the
            // first.
            for (++i; i < lines.size() && lines[i] != "end"; ++i) c.program += lines[i] + "\n";
            if (i == lines.size()) fail(i, "program without end");
        } else if (starts_with(l, "expect ")) {
            Expect e;
            e.line = (int)i + 1;
            std::string rest = l.substr(7);
            auto sp = rest.find(' ');
            std::string kind = rest.substr(0, sp);
            std::string arg = sp == std::string::npos ? "" : rest.substr(sp + 1);
            e.arg = arg;
            if (kind == "code") e.kind = Expect::CODE;
            else if (kind == "log") e.kind = Expect::LOG;
            else if (kind == "nolog") e.kind = Expect::NOLOG;
            else if (kind == "absent") e.kind = Expect::ABSENT;
            else if (kind == "rows") {
                e.kind = Expect::ROWS;
                // No rows after the directive leaves the list empty, which expects a member with a
                // header and no data.
                e.rows = take_rows(lines, &i);
            } else if (kind == "header") {
                e.kind = Expect::HEADER;
                // Only the first blank separates, so the expected header line may itself contain
                // blanks.
                auto sp2 = arg.find(' ');
                e.arg = arg.substr(0, sp2);
                e.extra = sp2 == std::string::npos ? "" : arg.substr(sp2 + 1);
            } else {
                fail(i, "unknown expectation '" + kind + "'");
            }
            c.expects.push_back(e);
        } else {
            fail(i, "unexpected line '" + l + "'");
        }
    }
    return cases;
}

std::vector<Case> all_cases()
{
    std::vector<Case> out;
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(case_folder()))
        if (e.path().extension() == ".test") files.push_back(e.path());
    // Directory iteration has no defined order; sorting keeps the order of the tests the same from
    // run to run.
    std::sort(files.begin(), files.end());
    for (const auto &f : files)
        for (auto &c : parse_file(f)) out.push_back(c);
    return out;
}

// Names and types are put into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string schema_json(const Dataset &d)
{
    std::string s = "{\"fields\": [";
    for (size_t k = 0; k < d.fields.size(); ++k) {
        const auto &[name, type] = d.fields[k];
        if (k > 0) s += ", ";
        s += "{\"name\": \"" + name + "\", ";
        if (starts_with(type, "string(")) {
            // Takes what stands between "string(" and the closing parenthesis: "string(12)" has 10
            // characters, so substr(7, 2) gives 12.
            s += "\"type\": \"string\", \"constraints\": {\"maxLength\": " +
                 type.substr(7, type.size() - 8) + "}}";
        } else {
            s += "\"type\": \"" + type + "\"}";
        }
    }
    return s + "]}\n";
}

std::vector<std::string> data_rows(const std::string &text)
{
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string l;
    std::getline(in, l);   /* header */
    while (std::getline(in, l)) {
        // Lets members written with CRLF line ends compare equal to the rows of the case file.
        // Blank lines are kept as empty rows.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        rows.push_back(l);
    }
    return rows;
}

std::string joined(const std::vector<std::string> &rows)
{
    std::string s;
    for (const auto &r : rows) s += "  " + r + "\n";
    return s;
}

class Script : public ::testing::TestWithParam<Case> {};

// The program runs once and every expectation judges that one run. The checks are EXPECT ones, so
// a failure does not keep the later expectations from being tried.
TEST_P(Script, Runs)
{
    const Case &c = GetParam();
    SCOPED_TRACE(c.file + ".test:" + std::to_string(c.line) + " case " + c.name);
    zyn::test::TestHost host;
    for (const Dataset &d : c.datasets) {
        std::string csv;
        for (size_t k = 0; k < d.fields.size(); ++k) csv += (k ? "," : "") + d.fields[k].first;
        csv += "\n";
        for (const auto &r : d.rows) csv += r + "\n";
        host.write_file(d.member + ".csv", csv);
        host.write_file(d.member + ".schema.json", schema_json(d));
    }
    auto r = host.run(c.program);
    size_t log_pos = 0;
    for (const Expect &e : c.expects) {
        SCOPED_TRACE("expectation at line " + std::to_string(e.line));
        switch (e.kind) {
        // Whole lists are compared, so "expect code 0 8" also demands exactly two steps.
        case Expect::CODE: {
            std::vector<int> want;
            for (const auto &w : words(e.arg)) want.push_back(std::stoi(w));
            std::vector<int> got;
            for (const auto &s : r.steps) got.push_back(s.end_code);
            EXPECT_EQ(got, want) << "log:\n" << r.log;
            break;
        }
        // Each search starts behind the previous match, so the log expectations must hold in the
        // order written, and the same text expected twice must occur twice. A miss leaves log_pos
        // alone, so later ones are still looked for.
        case Expect::LOG: {
            size_t at = r.log.find(e.arg, log_pos);
            EXPECT_NE(at, std::string::npos) << "missing (in order): " << e.arg << "\nlog:\n" << r.log;
            if (at != std::string::npos) log_pos = at + e.arg.size();
            break;
        }
        // Searches the whole log, wherever log_pos stands.
        case Expect::NOLOG:
            EXPECT_EQ(r.log.find(e.arg), std::string::npos) << "unexpected: " << e.arg << "\nlog:\n" << r.log;
            break;
        case Expect::ROWS: {
            // Reported here with the log, before any attempt to read the file; the break leaves
            // only the switch.
            if (!host.file_exists(e.arg + ".csv")) {
                ADD_FAILURE() << e.arg << ".csv does not exist\nlog:\n" << r.log;
                break;
            }
            auto got = data_rows(host.read_file(e.arg + ".csv"));
            EXPECT_EQ(got, e.rows) << "rows of " << e.arg << ":\n" << joined(got) << "expected:\n"
                                   << joined(e.rows) << "log:\n" << r.log;
            break;
        }
        case Expect::HEADER: {
            std::string text = host.file_exists(e.arg + ".csv") ? host.read_file(e.arg + ".csv") : "";
            EXPECT_EQ(text.substr(0, text.find('\n')), e.extra);
            break;
        }
        case Expect::ABSENT:
            EXPECT_FALSE(host.file_exists(e.arg + ".csv")) << e.arg << ".csv exists";
            break;
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and each must be
// unique. File "sort" with case "by-key 2" becomes sort_by_key_2, so two cases of a file may not
// differ in punctuation alone.
std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    std::string s = info.param.file + "_" + info.param.name;
    for (char &ch : s)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return s;
}

// The case files are read while GoogleTest registers its tests, so a parse error stops the program
// before any case runs.
INSTANTIATE_TEST_SUITE_P(E2E, Script, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
