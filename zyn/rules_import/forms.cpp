/*
** The names of the export forms and the detection of a file's form from its first
** lines, for `zyn rules import` without --from.
*/
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "readers.h"
#include "rules_import.h"
#include "source_text.h"

namespace zyn::rules_import {

namespace {

// Maps form names to Form values and back through one table, and tells a file's form from its
// text. detect_form works on text already in memory and throws when nothing matches.
// export_form_of_file reads just the head of a regular file, hands it to detect_form and turns a
// throw into an empty result. The tests run in a fixed order and the first match wins.
struct FormEntry {
    Form form;
    const char *name;
};
constexpr FormEntry k_forms[] = {
    {Form::mlxtend, "mlxtend"}, {Form::arules, "arules"}, {Form::arules_sequences, "arules-sequences"},
    {Form::spark, "spark"},     {Form::spmf, "spmf"},
};

std::string unquoted(std::string s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

const char *form_name(Form f)
{
    for (const FormEntry &e : k_forms)
        if (e.form == f) return e.name;
    return "?";
}

// The match is exact, case included; an unlisted name gives nullopt and no exception.
std::optional<Form> form_by_name(const std::string &name)
{
    for (const FormEntry &e : k_forms)
        if (name == e.name) return e.form;
    return std::nullopt;
}

std::string form_names()
{
    std::string s;
    for (const FormEntry &e : k_forms) s += (s.empty() ? "" : ", ") + std::string(e.name);
    return s;
}

Form detect_form(const std::string &text, const std::string &file)
{
    std::vector<SourceLine> lines = split_lines(text);
    size_t first = 0;
    while (first < lines.size() && lines[first].text.find_first_not_of(" \t") == std::string::npos) ++first;
    if (first == lines.size()) throw ImportError(file, 0, "", "the file is empty: there are no rules to import");
    const std::string &head = lines[first].text;
    const size_t lead = head.find_first_not_of(" \t");
    if (head[lead] == '{') return Form::spark;
    // The '@' must stand in the first column. A rule line needs both marks, as in '1 2 ==> 3 #SUP:
    // 5'; an arrow without '#' goes on to the later tests.
    if (head[0] == '@' || (head.find("==>") != std::string::npos && head.find('#') != std::string::npos))
        return Form::spmf;
    if (head.find("antecedents") != std::string::npos && head.find("consequents") != std::string::npos)
        return Form::mlxtend;
    const size_t cut = head.find_first_of(",;\t ");
    std::string first_field = unquoted(head.substr(0, cut));
    /* write.csv puts a blank header over the row names: "","rules",... */
    if (first_field.empty() && cut != std::string::npos) {
        // With the header "","rules","support" the first cut is at 2 and the field before it is
        // empty, so the next field, rules, decides.
        std::string rest = head.substr(cut + 1);
        first_field = unquoted(rest.substr(0, rest.find_first_of(",;\t ")));
    }
    if (first_field == "rules" || first_field == "rule") {
        /* The first rule tells a sequence (<{a}> => <{b}>) from an itemset rule. */
        for (size_t k = first + 1; k < lines.size(); ++k) {
            const std::string &t = lines[k].text;
            if (t.find("=> <") != std::string::npos || t.find("\"<{") != std::string::npos) return Form::arules_sequences;
            if (t.find("=> {") != std::string::npos) return Form::arules;
        }
        // A header with no telling rule below it counts as plain arules.
        return Form::arules;
    }
    throw ImportError(file, lines[first].number, "",
                      "cannot tell which export form this is; give --from with one of " + form_names());
}

std::optional<Form> export_form_of_file(const std::string &path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG test then
    // leaves such a path unread.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::string head;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(EXPORT_HEAD_BYTES);
        ssize_t n = ::read(fd, head.data(), head.size());
        // A failed read leaves the head empty, which detect_form refuses, so the caller gets
        // nullopt.
        head.resize(n > 0 ? size_t(n) : 0);
    }
    ::close(fd);
    /* the last line may be cut short: the form is told by the lines before it */
    if (size_t end = head.rfind('\n'); end != std::string::npos && head.size() == EXPORT_HEAD_BYTES) head.resize(end);
    try {
        return detect_form(head, path);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace zyn::rules_import
