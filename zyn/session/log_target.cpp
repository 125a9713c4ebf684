/*
** Checks a log file against the files of the program before the log is opened. The data
** set names are found by a scan of the text, not by the parser (which runs only inside a
** step, once the log is open): every name after '=' is taken for a data set name, so the
** scan sees all the program's data sets and a few words that are none, which only match
** a log file named like a data set of their name.
*/
#include "log_target.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <vector>

#include "../dataset/dataset.h"

namespace zyn {

namespace {

namespace fs = std::filesystem;

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

/* Every one-level, two-level or quoted name written right after an equals sign. */
std::vector<DatasetName> names_after_equals(const std::string &p)
{
    std::vector<DatasetName> out;
    size_t i = 0, n = p.size();
    auto skip_blanks = [&] {
        while (i < n && std::isspace(static_cast<unsigned char>(p[i]))) ++i;
    };
    while (i < n) {
        if (p.compare(i, 2, "/*") == 0) {
            size_t e = p.find("*/", i + 2);
            i = e == std::string::npos ? n : e + 2;
            continue;
        }
        if (p[i] != '=') {
            ++i;
            continue;
        }
        ++i;
        skip_blanks();
        if (i < n && (p[i] == '\'' || p[i] == '"')) {
            char q = p[i++];
            std::string text;
            while (i < n) {
                if (p[i] == q && i + 1 < n && p[i + 1] == q) {
                    text += q;
                    i += 2;
                } else if (p[i] == q) {
                    ++i;
                    break;
                } else {
                    text += p[i++];
                }
            }
            if (!text.empty()) out.push_back({"", "", text, true});
            continue;
        }
        if (i >= n || !name_start(p[i])) continue;
        size_t b = i;
        while (i < n && name_char(p[i])) ++i;
        std::string first = p.substr(b, i - b);
        if (i + 1 < n && p[i] == '.' && name_start(p[i + 1])) {
            size_t c = ++i;
            while (i < n && name_char(p[i])) ++i;
            out.push_back({first, p.substr(c, i - c), "", false});
        } else {
            out.push_back({"", first, "", false});
        }
    }
    return out;
}

/* Two paths name one file: the same inode when both exist, else the same absolute
   path once the folders' links are resolved. */
bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    fs::path ca = fs::weakly_canonical(fs::absolute(a, ea), ea);
    fs::path cb = fs::weakly_canonical(fs::absolute(b, eb), eb);
    return !ea && !eb && ca == cb;
}

}  // namespace

std::string log_file_conflict(const std::string &log_file, const std::string &program_file,
                              const std::string &program)
{
    if (program_file != "-" && same_file(log_file, program_file))
        return "the log file '" + log_file + "' is the program file; the log would overwrite it";
    for (const DatasetName &name : names_after_equals(program))
        for (const DatasetFile &f : dataset_files(name))
            if (same_file(log_file, f.path))
                return "the log file '" + log_file + "' is " + f.path + " of data set " + f.display +
                       " named in the program; the log would overwrite it";
    return "";
}

}  // namespace zyn
