/*
** Values of the date, time and datetime literals: a date is the number of days since
** 1 January 1970 (as the data set layer stores dates), a time the number of seconds
** since midnight, a datetime the number of seconds since 1 January 1970 00:00.
*/
#ifndef ZYN_PARSER_LITERAL_VALUES_H
#define ZYN_PARSER_LITERAL_VALUES_H

#include <optional>
#include <string_view>

namespace zyn::parser {

/* 'ddMONyyyy'd (also ddMONyy: 00-39 are 20xx, 40-99 19xx). */
std::optional<double> date_value(std::string_view text);
/* 'hh:mm't, 'hh:mm:ss't, 'hh:mm:ss.fff't. */
std::optional<double> time_value(std::string_view text);
/* 'ddMONyyyy:hh:mm[:ss[.fff]]'dt (a blank may stand for the first colon). */
std::optional<double> datetime_value(std::string_view text);

}  // namespace zyn::parser

#endif
