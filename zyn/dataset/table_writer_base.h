/*
** What the writers of every engine (CSV, SQLite, PostgreSQL) keep alike: where their
** messages name the member, the sticky failing status, the rows written, and the first
** value no column can hold, reported when its row is written.
*/
#ifndef ZYN_DATASET_TABLE_WRITER_BASE_H
#define ZYN_DATASET_TABLE_WRITER_BASE_H

#include <cstdint>
#include <string>

#include "../core/host_core.h"
#include "engine.h"
#include "value_text.h"

namespace zyn {

class TableWriterBase : public TableWriter {
public:
    int64_t rows_written() const override { return rows_; }

protected:
    explicit TableWriterBase(std::string where) : where_(std::move(where)) {}

    [[gnu::noinline, gnu::cold]] int32_t unwritable() const
    {
        return host_status(unwritable_text(where_, *unwritable_, unwritable_value_));
    }

    std::string where_;                      /* the member as messages name it          */
    const Variable *unwritable_ = nullptr;   /* the staged row holds a value no column can */
    double unwritable_value_ = 0;            /* ... and this is the value                */
    int64_t rows_ = 0;                       /* rows written                             */
    int32_t status_ = 0;                     /* the first failing status, kept           */
};

}  // namespace zyn

#endif
