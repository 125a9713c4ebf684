/*
** Item texts for the dictionary tests: a counted text built from a string, in a buffer
** with room to spare like the reader's value buffer, and a lookup through it.
*/
#ifndef ZYN_TESTS_DICT_KEYS_H
#define ZYN_TESTS_DICT_KEYS_H

#include <cstring>
#include <string>
#include <vector>

#include "zyncartr/rules/item_dict.h"

struct Key {
    std::vector<char> buf;
    explicit Key(const std::string &s) : buf(COUNTED_TEXT_HEAD + s.size() + 8, '#')
    {
        ct()->len = (uint16_t)s.size();
        std::memcpy(ct()->text, s.data(), s.size());
    }
    counted_text *ct() { return (counted_text *)buf.data(); }
};

inline item_entry *lookup(item_dict *d, const std::string &s, int insert)
{
    Key k(s);
    return dict_lookup(d, k.ct(), insert);
}

#endif
