/*
** Database libraries (see db_library.h): recognising assignments, finding the table
** of a location, and the small rules the SQLite and PostgreSQL engines share.
*/
#include "db_library.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "../core/host_core.h"
#include "../core/text.h"
#include "dataset.h"
#include "value_text.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

constexpr const char *SQLITE_PREFIX = "sqlite:";
constexpr size_t MAX_VARIABLE_NAME = 32;
constexpr int DEFAULT_LOCK_WAIT_S = 10;

// Only s is lowered before comparing, so prefix must be given in lower case. A text shorter than
// the prefix does not match.
bool starts_nocase(const std::string &s, const char *prefix)
{
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i)
        if (i >= s.size() || lowcase_char(s[i]) != prefix[i]) return false;
    return true;
}

bool ends_nocase(const std::string &s, const std::string &suffix)
{
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (lowcase_char(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
    return true;
}

bool is_database_file_name(const std::string &path)
{
    return ends_nocase(path, ".db") || ends_nocase(path, ".sqlite") || ends_nocase(path, ".sqlite3");
}

bool is_postgres_text(const std::string &s)
{
    return starts_nocase(s, "postgresql://") || starts_nocase(s, "postgres://") || starts_nocase(s, "pg:");
}

// Expects the text as database_assignment returns it, where even a plain .db path carries the
// sqlite: prefix. Anything else counts as a folder.
std::optional<DbKind> kind_of_assignment(const std::string &stored)
{
    if (starts_nocase(stored, SQLITE_PREFIX)) return DbKind::sqlite;
    if (is_postgres_text(stored)) return DbKind::postgres;
    return std::nullopt;
}

bool valid_name(const std::string &n)
{
    if (n.empty() || n.size() > MAX_VARIABLE_NAME) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(n[0])) return false;
    for (char c : n)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

/* A name that could stand for the column in a view: its letters and digits, _ for the rest. */
std::string suggested_name(const std::string &n, size_t column)
{
    std::string s;
    for (char c : n) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        s.push_back(ok ? c : '_');
    }
    // Column 3 named "2020 sales" first becomes 2020_sales, then c3_2020_sales, since a name may
    // not start with a digit. The cut to 32 characters comes last so that the added prefix is
    // counted too.
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) s = "c" + std::to_string(column) + "_" + s;
    if (s.size() > MAX_VARIABLE_NAME) s.resize(MAX_VARIABLE_NAME);
    return s;
}

/* Replaces the value that starts at `from` (a key-value value: plain up to a blank, or
   in single quotes with backslash escapes) by ***; returns where the value ended. */
size_t mask_value(std::string &s, size_t from, bool uri)
{
    size_t end = from;
    if (!uri && end < s.size() && s[end] == '\'') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value. That step of 2 may pass the end of the text, which the min below brings back.
        ++end;
        while (end < s.size() && s[end] != '\'') end += s[end] == '\\' ? 2 : 1;
        end = std::min(end + 1, s.size());
    } else {
        while (end < s.size() && !(uri ? (s[end] == '&' || s[end] == '#') : (s[end] == ' ' || s[end] == '\t')))
            ++end;
    }
    s.replace(from, end - from, "***");
    // Just past the three stars, so the caller's search goes on behind the masked value.
    return from + 3;
}

}  // namespace

std::optional<std::string> database_assignment(const std::string &library, const std::string &text)
{
    // Runs before the text is examined further, so a database this build cannot open is refused at
    // the assignment.
    auto refuse_missing = [&](DbKind kind) {
        std::string missing = engine_missing(kind);
        if (!missing.empty()) throw std::runtime_error("library " + upper(library) + ": " + missing);
    };
    if (is_postgres_text(text)) {
        refuse_missing(DbKind::postgres);
        std::string t = text;
        // The size test makes sure that the opening and closing quotes are two different
        // characters: pg:' alone has 4 and stays as it is. For pg:'host=a', 11 characters, the 6
        // from position 4 remain, giving pg:host=a.
        if (starts_nocase(t, "pg:") && t.size() >= 5 && t[3] == '\'' && t.back() == '\'')
            t = "pg:" + t.substr(4, t.size() - 5);
        return t;
    }
    std::string path;
    // The prefix is tested first, so sqlite: accepts a file with any extension, while a bare path
    // needs one of the known endings.
    if (starts_nocase(text, SQLITE_PREFIX)) path = text.substr(std::string(SQLITE_PREFIX).size());
    else if (is_database_file_name(text)) path = text;
    else return std::nullopt;
    refuse_missing(DbKind::sqlite);
    if (path.empty()) throw std::runtime_error("library " + upper(library) + ": 'sqlite:' names no database file");
    std::error_code ec;
    // The stored path is absolute, so it keeps naming the same file if the current folder changes.
    fs::path abs = fs::absolute(path, ec);
    if (ec) abs = path;
    fs::path folder = abs.parent_path();
    // Only the folder has to exist. A missing database file is accepted here.
    if (!folder.empty() && !fs::is_directory(folder, ec))
        throw std::runtime_error("library " + upper(library) + ": the folder of database file '" + path +
                                 "' does not exist");
    if (fs::is_directory(abs, ec))
        throw std::runtime_error("library " + upper(library) + ": '" + path + "' is a folder, not a database file");
    return SQLITE_PREFIX + abs.lexically_normal().string();
}

std::optional<DbTarget> database_target(const Location &loc, DbKind kind)
{
    // Gives nothing when the assignment is of the other kind, so a location can be tried against
    // both kinds in turn. The sqlite: and pg: prefixes are cut off, but a PostgreSQL URI stays
    // whole.
    auto address_of = [&](const std::string &stored) -> std::optional<std::string> {
        if (kind_of_assignment(stored) != kind) return std::nullopt;
        if (kind == DbKind::sqlite) return stored.substr(std::string(SQLITE_PREFIX).size());
        return starts_nocase(stored, "pg:") ? stored.substr(3) : stored;
    };
    if (loc.path.empty()) {
        auto address = address_of(loc.folder);
        if (!address) return std::nullopt;
        // The part before the first dot, SALES for SALES.ORDERS, or the whole display name when it
        // has no dot.
        std::string lib = loc.display.substr(0, loc.display.find('.'));
        return DbTarget{*address, loc.member, lib};
    }
    /* a quoted name: 'file.db:table' or 'LIB:table' */
    size_t colon = loc.path.rfind(':');
    // Splitting at the last colon leaves earlier ones in the path: C:\data\x.db:orders gives
    // C:\data\x.db and orders. Both sides must be non-empty.
    if (colon == std::string::npos || colon == 0 || colon + 1 == loc.path.size()) return std::nullopt;
    std::string before = loc.path.substr(0, colon), table = loc.path.substr(colon + 1);
    // A database file named directly needs no library assignment. Messages show its file name
    // without the folder.
    if (kind == DbKind::sqlite && is_database_file_name(before)) {
        std::error_code ec;
        fs::path abs = fs::absolute(before, ec);
        return DbTarget{ec ? before : abs.lexically_normal().string(), table, fs::path(before).filename().string()};
    }
    // A slash, backslash or dot marks a file path, so no library is looked up under that text.
    if (before.find_first_of("/\\.") != std::string::npos) return std::nullopt;
    auto stored = library_folder(before);
    if (!stored) return std::nullopt;
    auto address = address_of(*stored);
    if (!address) return std::nullopt;
    return DbTarget{*address, table, upper(before)};
}

// The name a"b becomes "a""b", so a quote inside the name cannot end the identifier early.
std::string quote_identifier(const std::string &name)
{
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q.push_back('"');
        q.push_back(c);
    }
    q.push_back('"');
    return q;
}

bool check_column_names(const std::vector<std::string> &names, const std::string &where,
                        const std::string &table, std::string *error)
{
    for (size_t c = 0; c < names.size(); ++c) {
        const std::string &n = names[c];
        if (!valid_name(n)) {
            *error = where + ": column " + std::to_string(c + 1) + " is named " + quote_identifier(n) +
                     ", which is not a variable name (letters, digits and _, not starting with a digit, at most " +
                     std::to_string(MAX_VARIABLE_NAME) + " characters). Read it through a view that renames "
                     "it, for example: CREATE VIEW v AS SELECT " + quote_identifier(n) + " AS " +
                     suggested_name(n, c + 1) + ", ... FROM " + quote_identifier(table) + ";";
            return false;
        }
        // Comparing with earlier columns only reports a pair once, lower number first. For Id in
        // column 1 and ID in column 3 the suggested name is ID_3.
        for (size_t k = 0; k < c; ++k)
            if (same_nocase(names[k], n)) {
                *error = where + ": columns " + std::to_string(k + 1) + " and " + std::to_string(c + 1) +
                         " are both named " + n + " (variable names do not depend on case). Read it through a "
                         "view that renames one, for example: CREATE VIEW v AS SELECT ..., " +
                         quote_identifier(n) + " AS " + suggested_name(n, c + 1) + "_" + std::to_string(c + 1) +
                         " FROM ...;";
                return false;
            }
    }
    return true;
}

// Stops at the first bad name. Duplicates are not looked for here.
bool check_output_names(const std::vector<Variable> &vars, const std::string &where, std::string *error)
{
    for (size_t c = 0; c < vars.size(); ++c) {
        const std::string &n = vars[c].name;
        if (!valid_name(n)) {
            *error = where + ": variable " + std::to_string(c + 1) + " is named " + quote_identifier(n) +
                     ", which a table could hold but which would not read back as a variable name (letters, digits "
                     "and _, not starting with a digit, at most " + std::to_string(MAX_VARIABLE_NAME) +
                     " characters); rename it where it comes from, for example as " + suggested_name(n, c + 1) +
                     "; nothing was written.";
            return false;
        }
    }
    return true;
}

Variable db_variable(const std::string &name, ValueKind kind, int64_t length)
{
    Variable v;
    v.name = name;
    v.kind = kind;
    if (kind == ValueKind::string) {
        // The clamp to 1..INT32_MAX is done in 64 bits before narrowing, so a huge declared length
        // cannot wrap to a negative one. The text width is capped separately and may be smaller
        // than the length.
        v.length = int32_t(std::min<int64_t>(std::max<int64_t>(length, 1), INT32_MAX));
        v.text_width = std::min(v.length, MAX_TEXT_WIDTH);
        return v;
    }
    v.length = 8;
    v.text_width = iso_text_width(kind);
    // A kind for which iso_text_width gives 0 takes the general numeric width.
    if (v.text_width == 0) v.text_width = NUMERIC_TEXT_WIDTH;
    return v;
}

namespace {
// Shared by the four functions below. The set outlives a step, so it has to be cleared between
// steps. Addresses are compared as exact text, and noting one twice still counts it once.
std::set<std::string> &unreachable_databases()
{
    static std::set<std::string> s;
    return s;
}
}  // namespace

bool database_unreachable(const std::string &address) { return unreachable_databases().count(address) != 0; }
void note_database_unreachable(const std::string &address) { unreachable_databases().insert(address); }
void forget_unreachable_databases() { unreachable_databases().clear(); }
size_t step_unreachable_databases() { return unreachable_databases().size(); }

int lock_wait_ms()
{
    const char *t = setting_text("LOCKWAIT");
    if (t != nullptr) {
        char *end = nullptr;
        double s = std::strtod(t, &end);
        // The whole setting must be a number from 0 to 86400, one day; 5s, a negative number or an
        // empty text falls back to 10 seconds. The upper bound also keeps the milliseconds within
        // an int. 0.5 gives 500.
        if (end != t && *end == '\0' && s >= 0 && s <= 86400) return int(s * 1000);
    }
    return DEFAULT_LOCK_WAIT_S * 1000;
}

alignas(16) const char DB_NO_TEXT[CELL_TEXT_SLACK] = {};

std::string lock_wait_text()
{
    int ms = lock_wait_ms();
    std::string t = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros of the fraction: 10050 ms leaves 50, then 1050, 050
        // and 05, shown as 10.05 s. The remainder is not 0, so the loop stops at a digit.
        std::string frac = std::to_string(1000 + ms % 1000).substr(1);
        while (frac.back() == '0') frac.pop_back();
        t += "." + frac;
    }
    return t + " s";
}

std::string mask_connection_text(const std::string &conninfo)
{
    std::string s = conninfo;
    bool uri = s.find("://") != std::string::npos;
    if (uri) {
        size_t start = s.find("://") + 3;
        size_t end = s.find_first_of("/?#", start);
        size_t at = s.rfind('@', end == std::string::npos ? s.size() : end);
        if (at != std::string::npos && at >= start) {
            size_t colon = s.find(':', start);
            // A colon behind the @ belongs to the port, and a login without a colon has no
            // password to mask.
            if (colon != std::string::npos && colon < at) s.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // Finds each further password setting in any case, also at the end of a longer key such as
    // sslpassword. Every pass moves from past the match, so the loop ends.
    for (size_t from = 0;;) {
        size_t p = std::string::npos;
        for (size_t i = from; i + 8 <= s.size(); ++i)
            if (starts_nocase(s.substr(i, 8), "password")) {
                p = i;
                break;
            }
        if (p == std::string::npos) break;
        size_t v = p + 8;
        while (v < s.size() && s[v] == ' ') ++v;
        // The word without an equals sign, as in user=password, is not a setting. It stays, and
        // the search goes on after it.
        if (v >= s.size() || s[v] != '=') {
            from = p + 8;
            continue;
        }
        ++v;
        while (v < s.size() && s[v] == ' ') ++v;
        from = mask_value(s, v, uri);
    }
    return s;
}

std::string mask_secret(std::string text, const std::string &secret)
{
    // An empty secret would be found at every position.
    if (secret.empty()) return text;
    // Stepping over the three stars keeps a secret that itself consists of stars from being found
    // again without end.
    for (size_t p = 0; (p = text.find(secret, p)) != std::string::npos; p += 3) text.replace(p, secret.size(), "***");
    return text;
}

}  // namespace zyn
