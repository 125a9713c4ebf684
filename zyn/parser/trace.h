/*
** The parser's traces, switched on by trace_mode (DEBUG=SYN and DEBUG=SEM): the syntax
** trace shows every token, prediction, match and repair; the semantic trace every
** action with what it did. Lines go to the log as they are made.
*/
#ifndef ZYN_PARSER_TRACE_H
#define ZYN_PARSER_TRACE_H

#include <string>

namespace zyn::parser {

/* trace_mode bits */
inline constexpr int TRACE_SEM = 1;
inline constexpr int TRACE_SYN = 2;

class Tracer {
public:
    explicit Tracer(int trace_mode) : syn_((trace_mode & TRACE_SYN) != 0), sem_((trace_mode & TRACE_SEM) != 0) {}

    bool syn() const { return syn_; }
    bool sem() const { return sem_; }
    void syn_line(const std::string &text) const;
    void sem_line(const std::string &text) const;

private:
    bool syn_;
    bool sem_;
};

}  // namespace zyn::parser

#endif
