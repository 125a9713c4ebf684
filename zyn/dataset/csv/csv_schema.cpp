/*
** Table Schema reading and writing (see csv_schema.h). A field without a type is a
** string, as the schema form says; "default" as a format means no display format.
*/
#include "csv_schema.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../value_text.h"

namespace zyn {

namespace {

// One row of the type table. Reading goes from name to kind and writing from kind to name, so a
// type added to the table works both ways.
struct TypeName {
    const char *name;
    ValueKind kind;
};
constexpr TypeName k_types[] = {
    {"string", ValueKind::string},     {"number", ValueKind::number},
    {"integer", ValueKind::integer},   {"date", ValueKind::date},
    {"datetime", ValueKind::datetime}, {"time", ValueKind::time},
};

// A kind that the table does not list is written as "string".
const char *type_name(ValueKind k)
{
    for (const TypeName &t : k_types)
        if (t.kind == k) return t.name;
    return "string";
}

}  // namespace

bool read_table_schema(const std::string &path, std::vector<SchemaField> *fields,
                       std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot be read";
        return false;
    }
    std::stringstream ss;
    // An empty file puts nothing in ss, so the parser gets an empty text and refuses it as not
    // valid JSON.
    ss << in.rdbuf();
    return parse_table_schema(ss.str(), fields, error);
}

bool parse_table_schema(const std::string &text, std::vector<SchemaField> *fields, std::string *error)
{
    // The false turns exceptions off: a syntax error comes back as a discarded value, tested next.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        *error = "is not valid JSON";
        return false;
    }
    // The order matters: [] with a key throws on a value that is not an object.
    if (!doc.is_object() || !doc.contains("fields") || !doc["fields"].is_array()) {
        *error = "has no \"fields\" list";
        return false;
    }
    // Cleared only once the list is found. A failure further down leaves the fields before the bad
    // one in place, so only a true result makes them usable.
    fields->clear();
    int n = 0;
    for (const nlohmann::json &f : doc["fields"]) {
        ++n;
        std::string where = "field " + std::to_string(n);
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
            f["name"].get<std::string>().empty()) {
            *error = where + " has no name";
            return false;
        }
        SchemaField sf;
        sf.name = f["name"].get<std::string>();
        where += " (" + sf.name + ")";
        if (f.contains("type")) {
            if (!f["type"].is_string()) {
                *error = where + " has a type that is not a text";
                return false;
            }
            std::string t = f["type"].get<std::string>();
            bool known = false;
            // The match is exact, case included: "Integer" is refused.
            for (const TypeName &tn : k_types)
                if (t == tn.name) {
                    sf.kind = tn.kind;
                    known = true;
                }
            if (!known) {
                *error = where + " has the unsupported type \"" + t + "\"";
                return false;
            }
        }
        // A title or format that is not a string is passed over, while a wrong type fails the
        // whole schema.
        if (f.contains("title") && f["title"].is_string()) sf.title = f["title"].get<std::string>();
        if (f.contains("format") && f["format"].is_string()) {
            sf.format = f["format"].get<std::string>();
            if (sf.format == "default") sf.format.clear();
        }
        if (f.contains("constraints") && f["constraints"].is_object() &&
            f["constraints"].contains("maxLength")) {
            const nlohmann::json &m = f["constraints"]["maxLength"];
            // 10.0 is refused, being stored as a float. An unsigned value above INT64_MAX turns
            // negative in get and fails the first bound. What passes is 1 to 2147483647, so the
            // cast below loses nothing.
            if (!m.is_number_integer() || m.get<int64_t>() < 1 || m.get<int64_t>() > INT32_MAX) {
                *error = where + " has a maxLength that is not a positive whole number";
                return false;
            }
            // A bad maxLength fails for any type, but a good one is kept for strings only.
            if (sf.kind == ValueKind::string) sf.max_length = int32_t(m.get<int64_t>());
        }
        fields->push_back(std::move(sf));
    }
    return true;
}

std::string table_schema_text(const std::vector<Variable> &vars)
{
    // The ordered form writes keys as they were added, name first; plain json would sort them.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Variable &v : vars) {
        nlohmann::ordered_json f;
        f["name"] = v.name;
        f["type"] = type_name(v.kind);
        if (!v.label.empty()) f["title"] = v.label;
        if (!v.format.empty()) f["format"] = v.format;
        if (v.kind == ValueKind::string) f["constraints"] = {{"maxLength", v.length}};
        list.push_back(std::move(f));
    }
    nlohmann::ordered_json doc;
    doc["fields"] = std::move(list);
    /* Bytes that are not UTF-8 are replaced rather than refused: the schema still
       describes the member. */
    return doc.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Gives the name as it reads back from a written schema, by the same replacement table_schema_text
// uses: valid UTF-8 returns unchanged, a stray byte 0xFF becomes U+FFFD.
std::string schema_form_of(const std::string &name)
{
    const std::string text = nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(text).get<std::string>();
}

}  // namespace zyn
