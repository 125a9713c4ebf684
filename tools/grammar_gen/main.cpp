/*
** grammar_gen: reads a grammar file, checks that it is LL(1), and writes the grammar
** descriptor's tables and the header of the grammar's codes.
**
**   grammar_gen GRAMMAR OUTPUT.cpp [CODES.h]   write the tables (and the codes header)
**   grammar_gen --check GRAMMAR                analyse only
**
** Exit status 0 on success, 1 when the grammar has an error or an LL(1) conflict (every
** conflict is listed on standard error), 2 on a usage or file error.
*/
#include <fstream>
#include <iostream>
#include <sstream>

#include "grammar_model.h"

namespace {

bool read_file(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    return static_cast<bool>(f);
}

std::string base_name_for_comment(const std::string &path)
{
    // Name the grammar by its place in the source tree, not by the build's absolute path.
    size_t at = path.find("zyncartr/");
    return at == std::string::npos ? path : path.substr(at);
}

}  // namespace

int main(int argc, char **argv)
{
    using namespace grammar_gen;
    bool check_only = argc == 3 && std::string(argv[1]) == "--check";
    if (!check_only && argc != 3 && argc != 4) {
        std::cerr << "usage: grammar_gen GRAMMAR OUTPUT.cpp [CODES.h] | grammar_gen --check GRAMMAR\n";
        return 2;
    }
    std::string in_path = check_only ? argv[2] : argv[1];
    std::string text;
    if (!read_file(in_path, text)) {
        std::cerr << "grammar_gen: cannot read " << in_path << "\n";
        return 2;
    }
    try {
        Grammar g = read_grammar(text, in_path);
        Analysis a = analyse(g);
        if (!a.conflicts.empty()) {
            for (const std::string &c : a.conflicts) std::cerr << in_path << ": error: " << c << "\n";
            std::cerr << "grammar_gen: " << a.conflicts.size() << " error(s); no tables written\n";
            return 1;
        }
        std::string out = write_tables(g, a, base_name_for_comment(in_path));
        if (check_only) {
            std::cout << "grammar_gen: " << in_path << " is LL(1)\n";
            return 0;
        }
        if (!write_file(argv[2], out)) {
            std::cerr << "grammar_gen: cannot write " << argv[2] << "\n";
            return 2;
        }
        if (argc == 4 && !write_file(argv[3], write_codes(g, base_name_for_comment(in_path)))) {
            std::cerr << "grammar_gen: cannot write " << argv[3] << "\n";
            return 2;
        }
        return 0;
    } catch (const GrammarError &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
