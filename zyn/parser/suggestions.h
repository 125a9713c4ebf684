/*
** The nearest known word to a misspelt one, for the notes that follow syntax errors
** ("did you mean NO_RHS?").
*/
#ifndef ZYN_PARSER_SUGGESTIONS_H
#define ZYN_PARSER_SUGGESTIONS_H

#include <string>
#include <string_view>
#include <vector>

namespace zyn::parser {

/* Edits (insert, delete, replace, swap of two neighbours) from a to b, without regard
   to case. */
int edit_distance(std::string_view a, std::string_view b);

/* The candidate closest to `word`, or "" when none is close enough to be a likely
   misspelling (at most 2 edits, and fewer than half the word's letters). */
std::string nearest_word(std::string_view word, const std::vector<std::string> &candidates);

}  // namespace zyn::parser

#endif
