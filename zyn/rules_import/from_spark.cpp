/*
** Spark's FPGrowth associationRules written with .write.json: one JSON object a line,
** {"antecedent":[...],"consequent":[...],"confidence":c,"lift":l,"support":s}; lift
** and support are absent or null in older versions. Items are strings (kept exactly)
** or numbers (kept as JSON writes them).
*/
#include <nlohmann/json.hpp>

#include "readers.h"
#include "source_text.h"

namespace zyn::rules_import {

namespace {

// Items keep the order and the repeats of the array, and an empty array gives an empty list
// without an error. A missing key, a null and a value that is not an array all get the same
// message.
Items json_items(const nlohmann::json &obj, const char *key, const std::string &file, int64_t line)
{
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array())
        throw ImportError(file, line, std::string("field ") + key, "expected an array of items");
    Items items;
    for (const auto &v : *it) {
        if (v.is_string())
            items.push_back(v.get<std::string>());
        else if (v.is_number())
            items.push_back(v.dump());
        else
            throw ImportError(file, line, std::string("field ") + key, "expected items that are strings or numbers, found " + v.dump());
    }
    return items;
}

double json_measure(const nlohmann::json &obj, const char *key, bool required, const std::string &file, int64_t line)
{
    auto it = obj.find(key);
    // An absent field and a null are treated alike: an error when the measure is required,
    // otherwise MISSING. A value of another type is an error even for an optional measure.
    if (it == obj.end() || it->is_null()) {
        if (required) throw ImportError(file, line, std::string("field ") + key, "expected a number");
        return MISSING;
    }
    if (!it->is_number()) throw ImportError(file, line, std::string("field ") + key, "expected a number, found " + it->dump());
    // Whole numbers pass the test above too, so a lift written as 1 is read as 1.0.
    return it->get<double>();
}

/* One line as JSON. The library's own texts are not shown: a line that is no JSON is
   named with its column, a number past the range of a double with its field. */
nlohmann::json parse_line(const SourceLine &l, const std::string &file)
{
    std::string key;   /* the field being read when the parse fails */
    nlohmann::json::parser_callback_t track = [&key](int, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
        if (event == nlohmann::json::parse_event_t::key) key = parsed.get<std::string>();
        return true;
    };
    try {
        return nlohmann::json::parse(l.text, track);
    } catch (const nlohmann::json::parse_error &e) {
        std::string shown = l.text.size() > 40 ? l.text.substr(0, 40) + "..." : l.text;
        throw ImportError(file, l.number, "column " + std::to_string(e.byte),
                          "expected one JSON object a line (Spark's .write.json), found '" + shown + "'");
    } catch (const nlohmann::json::out_of_range &) {
        std::string field = key.empty() ? std::string() : "field " + key;
        throw ImportError(file, l.number, field, "a number is beyond the range of a double (about 1.8e308)");
    }
}

}  // namespace

ImportedRules read_spark(const std::vector<SourceFile> &parts)
{
    ImportedRules out;
    out.kind = RuleKind::association;
    out.form = "spark";
    for (const SourceFile &part : parts) {
        for (const SourceLine &l : split_lines(part.text)) {
            if (l.text.find_first_not_of(" \t") == std::string::npos) continue;
            nlohmann::json obj = parse_line(l, part.name);
            if (!obj.is_object()) throw ImportError(part.name, l.number, "", "expected one JSON object a line");
            ImportedRule r;
            r.line = l.number;
            r.lhs.push_back(json_items(obj, "antecedent", part.name, l.number));
            r.rhs.push_back(json_items(obj, "consequent", part.name, l.number));
            r.confidence = json_measure(obj, "confidence", true, part.name, l.number);
            r.lift = json_measure(obj, "lift", false, part.name, l.number);
            r.support = json_measure(obj, "support", false, part.name, l.number);
            out.rules.push_back(std::move(r));
        }
    }
    return out;
}

}  // namespace zyn::rules_import
