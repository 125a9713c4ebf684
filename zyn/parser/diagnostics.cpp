/*
** Writing the errors of the statements to the log.
*/
#include "diagnostics.h"

#include "../core/host_core.h"

namespace zyn::parser {

void Diagnostics::error(const Position &at, const std::string &text)
{
    log_line(Level::error, "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " + text);
    ++errors_;
    // Without a parse context the error is still logged and counted.
    if (pc_ != nullptr) pc_->failed = 1;
}

void Diagnostics::error(const std::string &text)
{
    log_line(Level::error, text);
    ++errors_;
    if (pc_ != nullptr) pc_->failed = 1;
}

// Counts without logging, so error_count() can exceed the messages written here.
void Diagnostics::fail()
{
    ++errors_;
    if (pc_ != nullptr) pc_->failed = 1;
}

void Diagnostics::note(const std::string &text) { log_line(Level::note, text); }

}  // namespace zyn::parser
