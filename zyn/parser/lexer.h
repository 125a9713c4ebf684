/*
** The lexer: the text of a step becomes tokens with their terminal codes and program
** positions. A word that is a keyword keeps its keyword code; the driver turns it into
** a name where the grammar expects a name there, so keywords are not reserved.
**
** Token classes: names (letters, digits, _), lib.member compound names, format-style
** names (best12. f8.2 $char10.), name literals 'a b'n, quoted strings ('...' or "..."
** with the quote doubled inside), integers, other numbers (1.5 .5 1e3), date, time and
** datetime literals ('01jan2020'd '10:30't '01jan2020:10:30'dt), the missing value .,
** the punctuation of the keyword list and ; . Comments (slash-star to star-slash) are skipped.
*/
#ifndef ZYN_PARSER_LEXER_H
#define ZYN_PARSER_LEXER_H

#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "vocabulary.h"

namespace zyn::parser {

struct Token {
    int code = 0;             /* terminal code as the parser takes it                  */
    int keyword = 0;          /* keyword code of a word (code may become NAMEX), else 0 */
    std::string text;         /* the value: a name as written, a string's content       */
    std::string spelling;     /* the source text as written                             */
    double number = 0;        /* integers, numbers, dates, times, datetimes             */
    Position at;
    bool inserted = false;    /* assumed by the error repair: a placeholder value      */
    bool reported = false;    /* its value is bad and has been reported already        */

    bool placeholder() const { return inserted || reported; }
};

/* Lexes a whole step. first_line/first_column: where the text starts in the program. */
std::vector<Token> lex(std::string_view text, Position first, const Vocabulary &vocab, Diagnostics &diag);

}  // namespace zyn::parser

#endif
