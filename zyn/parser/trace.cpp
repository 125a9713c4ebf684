/*
** Writing trace lines to the log.
*/
#include "trace.h"

#include "../core/host_core.h"

namespace zyn::parser {

void Tracer::syn_line(const std::string &text) const
{
    if (syn_) log_line(Level::plain, "SYN: " + text);
}

void Tracer::sem_line(const std::string &text) const
{
    if (sem_) log_line(Level::plain, "SEM: " + text);
}

}  // namespace zyn::parser
