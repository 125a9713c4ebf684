/*
** Libraries that are databases rather than folders: how an assignment names one
** (`sqlite:PATH`, a path ending in .db/.sqlite/.sqlite3, `postgresql://...`,
** `postgres://...`, `pg:CONNINFO`), how a data set name finds its table in one (a member
** of the library, or a quoted `'file.db:table'` / `'LIB:table'`), and what the two
** database engines share: quoting identifiers, checking column names, the variable of a
** declared column, the bounded wait for locks, masking passwords in any text shown, and
** the part of a writer both engines keep alike.
*/
#ifndef ZYN_DATASET_DB_LIBRARY_H
#define ZYN_DATASET_DB_LIBRARY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../core/host_core.h"
#include "engine.h"
#include "table_writer_base.h"
#include "value_text.h"

namespace zyn {

enum class DbKind { sqlite, postgres };

/* Empty when this build has the engine of the kind; otherwise the message that says it
   lacks it and how to build it in (engines.cpp). */
std::string engine_missing(DbKind kind);

/* A library assignment normalised for storage when it names a database: `sqlite:` and
   an absolute path, or the PostgreSQL connection text as given (surrounding quotes of
   `pg:'...'` removed). Nothing when it names a folder. Throws std::runtime_error when
   it names a database file whose folder does not exist, or a database whose engine this
   build lacks. */
std::optional<std::string> database_assignment(const std::string &library, const std::string &text);

/* The table a location names in a database of the given kind, or nothing when the
   location is not in such a database. */
struct DbTarget {
    std::string address;    /* the database file, or the connection text            */
    std::string table;      /* member or quoted table name; PostgreSQL: may be schema.table */
    std::string library;    /* the library's name, or the file name, for messages  */
};
std::optional<DbTarget> database_target(const Location &loc, DbKind kind);

/* "name" with its quotes doubled: an SQL identifier that stays one whatever it holds. */
std::string quote_identifier(const std::string &name);

/* Checks the column names of a table as variable names: each a valid name (letters,
   digits and _, not starting with a digit, at most 32 characters) and no two the same
   without regard to case. The error says how to rename with a view. */
bool check_column_names(const std::vector<std::string> &names, const std::string &where,
                        const std::string &table, std::string *error);

/* Checks the variable names of an output table as check_column_names checks a table
   that is read, so that what is written reads back: false with *error naming the
   variable and what to do. Done when the layout is defined, before anything is
   written (names that differ only in case are refused before, by out_add_var). */
bool check_output_names(const std::vector<Variable> &vars, const std::string &where, std::string *error);

/* A variable of the kind; `length` is the character length (ignored for numbers). */
Variable db_variable(const std::string &name, ValueKind kind, int64_t length);

/* Whole numbers beyond 2^53 have no exact numeric value: such a value is refused, not
   rounded. */
inline constexpr int64_t MAX_EXACT_WHOLE = int64_t(1) << 53;

/* Readable bytes of a character cell that holds no value. */
extern const char DB_NO_TEXT[CELL_TEXT_SLACK];

/* The failing status whose text `text()` makes (a failure to make it still fails);
   never throws, for readers, whose next() may not. */
template <class Text>
int32_t failing_status(Text &&text) noexcept
{
    try {
        return host_status(text());
    } catch (...) {
        return int32_t(HOST_STATUS_MASK & 0x7FFFFFFF);
    }
}

/* A database that cannot be reached (no server, a wrong password or database name, a
   locked, missing or unreadable file) is tried once a step: the first data set of it
   reports why, and a later one fails at once with an empty error (nothing new to say,
   no second wait). The memory ends with the step (end_step_datasets). */
bool database_unreachable(const std::string &address);
void note_database_unreachable(const std::string &address);
void forget_unreachable_databases();

/* Milliseconds to wait for a lock held by someone else before failing (the LOCKWAIT
   setting, in seconds; 10 unless set). */
int lock_wait_ms();
/* The wait as messages say it: "10 s", "0.5 s". */
std::string lock_wait_text();

/* The text with every password of a connection text replaced by ***: the password
   of a URI (user:password@), password=... of key-value settings and of a URI query. */
std::string mask_connection_text(const std::string &conninfo);
/* The text with the given secret replaced by *** wherever it occurs. */
std::string mask_secret(std::string text, const std::string &secret);

/* The writers of both database engines: what every writer keeps, and the failure that
   gives up the transaction. */
class DbTableWriter : public TableWriterBase {
protected:
    explicit DbTableWriter(std::string where) : TableWriterBase(std::move(where)) {}

    /* Fails the member: the transaction is given up and the old table stays. */
    int32_t fail(const std::string &what)
    {
        status_ = host_status(where_ + ": " + what + "; the old table is untouched.");
        discard();
        return status_;
    }
};

}  // namespace zyn

#endif
