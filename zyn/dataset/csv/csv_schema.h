/*
** The Table Schema beside a CSV member (`member.schema.json`): reading its `fields`
** (name, type, title, format, constraints.maxLength) and writing one for a new member.
*/
#ifndef ZYN_DATASET_CSV_SCHEMA_H
#define ZYN_DATASET_CSV_SCHEMA_H

#include <optional>
#include <string>
#include <vector>

#include "../engine.h"

namespace zyn {

struct SchemaField {
    std::string name;
    ValueKind kind = ValueKind::string;
    std::string title;
    std::string format;
    std::optional<int32_t> max_length;
};

/* Reads the schema file; false with *error (what is wrong, without the file name). */
bool read_table_schema(const std::string &path, std::vector<SchemaField> *fields,
                       std::string *error);
/* The same for the schema's text, already read. */
bool parse_table_schema(const std::string &text, std::vector<SchemaField> *fields, std::string *error);

/* The schema text for these variables. */
std::string table_schema_text(const std::vector<Variable> &vars);

/* A name as the schema text of table_schema_text holds it: bytes that are not UTF-8
   become U+FFFD there, so the header's name and the schema's differ in them. */
std::string schema_form_of(const std::string &name);

}  // namespace zyn

#endif
