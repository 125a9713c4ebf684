/*
** Reading requests and writing answers (see request_json.h). Requests are checked field
** by field before anything is scored, so a mistake names the customer and the field.
*/
#include "request_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zyn::serve {

namespace {

using nlohmann::json;

constexpr size_t k_max_item_bytes = 32767;   /* the widest text a variable holds */

// Names a field in an error message by the customer's position from 0, for example
// customers[2].items; the position works even when the id is missing.
std::string where(size_t c, const char *field)
{
    return "customers[" + std::to_string(c) + "]." + field;
}

// Turns one item into text. A number becomes its JSON text, so 12 gives "12" but 12.0 gives
// "12.0", two different items. Booleans, nulls, arrays and objects are refused.
std::string item_text(const json &v, size_t c, size_t i)
{
    std::string at = where(c, "items") + "[" + std::to_string(i) + "]";
    std::string s;
    if (v.is_string()) {
        s = v.get<std::string>();
    } else if (v.is_number_integer()) {
        s = v.dump();
    } else if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) throw RequestError(400, at + ": a finite number is needed");
        s = v.dump();
    } else {
        throw RequestError(400, at + ": an item is a string or a number, not " + std::string(v.type_name()));
    }
    if (s.find('\0') != std::string::npos) throw RequestError(400, at + ": an item cannot hold a NUL character");
    // The limit counts bytes, so a character outside ASCII uses up more than one.
    if (s.size() > k_max_item_bytes) throw RequestError(400, at + ": an item is at most 32767 bytes");
    return s;
}

// Reads one customer, or throws RequestError at the first mistake. *items_left is the item
// allowance shared by the whole request: with a limit of 10, a first customer with 7 items leaves
// 3, and a second with 4 is refused with 413.
Customer read_customer(const json &j, size_t c, const RequestLimits &limits, int64_t *items_left)
{
    if (!j.is_object()) throw RequestError(400, "customers[" + std::to_string(c) + "]: an object is needed");
    Customer out;
    const json *items = nullptr, *times = nullptr;
    bool has_id = false;
    // The loop only notes where items and times are, so the fields may come in any order. The
    // pointers lead into j, which must outlive them.
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "id") {
            if (!it->is_string() && !it->is_number())
                throw RequestError(400, where(c, "id") + ": a string or a number is needed");
            // The id is kept as JSON text and goes into the answer unchanged: a string keeps its
            // quotes and a number stays a number.
            out.id_json = it->dump();
            has_id = true;
        } else if (it.key() == "items") {
            items = &*it;
        } else if (it.key() == "times") {
            times = &*it;
        } else {
            throw RequestError(400, "customers[" + std::to_string(c) + "]: unknown field \"" + it.key() +
                                        "\" (id, items and times are known)");
        }
    }
    if (!has_id) throw RequestError(400, where(c, "id") + ": the field is missing");
    if (items == nullptr) throw RequestError(400, where(c, "items") + ": the field is missing");
    if (!items->is_array()) throw RequestError(400, where(c, "items") + ": an array is needed");
    // Checked before any item is converted, so an oversized list costs no further memory here.
    if (int64_t(items->size()) > *items_left)
        throw RequestError(413, where(c, "items") + ": the request has more items than the limit of " +
                                    std::to_string(limits.max_items));
    *items_left -= int64_t(items->size());
    out.items.reserve(items->size());
    for (size_t i = 0; i < items->size(); ++i) out.items.push_back(item_text((*items)[i], c, i));
    if (times != nullptr && !limits.sequence)
        throw RequestError(400, where(c, "times") + ": times are for sequence rules, and the rules served are not");
    // Each time belongs to the item at the same index, hence the equal lengths. A customer without
    // items still needs an empty times array when the rules are sequence rules.
    if (limits.sequence) {
        if (times == nullptr) throw RequestError(400, where(c, "times") + ": sequence rules need a time for every item");
        if (!times->is_array() || times->size() != items->size())
            throw RequestError(400, where(c, "times") + ": an array of as many numbers as items is needed");
        for (size_t i = 0; i < times->size(); ++i) {
            const json &t = (*times)[i];
            // The type is tested first because get<double> throws the library's own exception, not
            // a RequestError, on a string or null.
            if (!t.is_number() || !std::isfinite(t.get<double>()))
                throw RequestError(400, where(c, "times") + "[" + std::to_string(i) + "]: a number is needed");
            out.times.push_back(t.get<double>());
        }
    }
    return out;
}

/* A number as JSON writes it: the shortest text that reads back the same, with ".0" on
   a whole number (100.0), as the JSON library writes it; null when not finite. */
void put_number(std::string &out, double v)
{
    // JSON has no NaN or infinity, and a measure the rules lack is NaN.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The shortest form of a double takes at most 24 characters. to_chars writes no terminating
    // NUL, so the text is bounded by end.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) {
        out += json(v).dump();
        return;
    }
    out.append(buf, end);
    // 100 becomes 100.0, while 0.5 and 1e+30 already show that they are not integers and stay as
    // they are.
    if (std::find_if(buf, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) out += ".0";
}

/* A RULEID as a whole number where it is one (66820, not 66820.0). */
void put_rule_id(std::string &out, double v)
{
    // The bound is 2^53, below which a double holds whole numbers exactly and the cast to int64_t
    // cannot overflow. 66820.5 goes to put_number, and so does a missing id, which becomes null.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9007199254740992.0)
        out += std::to_string(int64_t(v));
    else
        put_number(out, v);
}

/* A text as a JSON string: plain ASCII as it is, anything else through the library
   (escapes, and invalid UTF-8 replaced). */
void put_text(std::string &out, const std::string &s)
{
    bool plain = std::all_of(s.begin(), s.end(), [](char c) {
        // char may be signed, and bytes from 0x80 up would then compare as negative.
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
    });
    if (!plain) {
        // With the replace handler invalid UTF-8 becomes a replacement character; the default
        // handler would throw in the middle of an answer.
        out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += s;
    out += '"';
}

// Writes its own leading comma, so it must follow a member already written to the same object.
void put_measure(std::string &out, const char *name, double v)
{
    out += ",\"";
    out += name;
    out += "\":";
    put_number(out, v);
}

}  // namespace

// Parses the body, checks the top-level fields, then reads the customers in order. Whatever is
// wrong with the body surfaces as a RequestError; no partial request is returned.
ParsedRequest parse_request(const std::string &body, const RequestLimits &limits)
{
    // The false turns off the parser's exceptions; a syntax error comes back as a discarded value,
    // tested on the next line.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) throw RequestError(400, "the body is not JSON");
    if (!j.is_object()) throw RequestError(400, "the body must be a JSON object with \"customers\"");
    ParsedRequest req;
    const json *customers = nullptr;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "customers") {
            customers = &*it;
        } else if (it.key() == "top" && limits.allow_top) {
            // The integer test comes before the reads, and the upper limit keeps the value within
            // an int for the cast below. Where top is not allowed, the field falls through to the
            // unknown-field error.
            if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > 1000000)
                throw RequestError(400, "top: a whole number of at least 1 is needed");
            req.top = int(it->get<int64_t>());
        } else {
            throw RequestError(400, "unknown field \"" + it.key() + "\" (customers" +
                                        (limits.allow_top ? " and top are known)" : " is known)"));
        }
    }
    if (customers == nullptr) throw RequestError(400, "customers: the field is missing");
    if (!customers->is_array()) throw RequestError(400, "customers: an array is needed");
    if (int64_t(customers->size()) > limits.max_customers)
        throw RequestError(413, "customers: " + std::to_string(customers->size()) + " customers, more than the limit of " +
                                    std::to_string(limits.max_customers));
    req.customers.reserve(customers->size());
    // One allowance for all customers, which read_customer reduces as it goes.
    int64_t items_left = limits.max_items;
    for (size_t c = 0; c < customers->size(); ++c)
        req.customers.push_back(read_customer((*customers)[c], c, limits, &items_left));
    return req;
}

// answer must hold one entry for each customer at the same index. A customer without rules gets an
// empty array, so the request's order and length are kept.
std::string score_json(const std::vector<Customer> &customers, const ScoreAnswer &answer)
{
    std::string out = "{\"customers\":[";
    for (size_t c = 0; c < customers.size(); ++c) {
        if (c) out += ',';
        out += "{\"id\":" + customers[c].id_json + ",\"rules\":[";
        for (size_t r = 0; r < answer[c].size(); ++r) {
            if (r) out += ',';
            put_rule_id(out, answer[c][r]);
        }
        out += "]}";
    }
    return out + "]}";
}

std::string recommend_json(const std::vector<Customer> &customers, const RecommendAnswer &answer)
{
    std::string out = "{\"customers\":[";
    for (size_t c = 0; c < customers.size(); ++c) {
        if (c) out += ',';
        out += "{\"id\":" + customers[c].id_json + ",\"items\":[";
        for (size_t r = 0; r < answer[c].size(); ++r) {
            const Recommendation &rec = answer[c][r];
            if (r) out += ',';
            out += "{\"item\":";
            put_text(out, rec.item);
            // The rank is the position from 1, so the recommendations must arrive already ordered,
            // best first.
            out += ",\"rank\":" + std::to_string(r + 1) + ",\"ruleid\":";
            put_rule_id(out, rec.rule_id);
            put_measure(out, "confidence", rec.conf);
            put_measure(out, "lift", rec.lift);
            put_measure(out, "support", rec.support);
            out += '}';
        }
        out += "]}";
    }
    return out + "]}";
}

// A message can quote field names from the request, so it is escaped by the library rather than
// pasted between quotes.
std::string error_json(const std::string &message)
{
    return json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zyn::serve
