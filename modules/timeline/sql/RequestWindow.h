#pragma once
// The window of a request as the statements bind it: request times are offsets from the
// global minimum timestamp, a negative one counts as 0.
//
//   BindRequestWindow(statement, 250, 290, 1000)  binds 1250 and 1290 at the next two indexes

#include <cstdint>

#include "database/SqliteStatement.h"

namespace Vorn::Module::Timeline::TraceSql {

// A signed value (a column, a request field) as unsigned; a negative one counts as 0.
inline uint64_t NonNegative(int64_t value)
{
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

inline uint64_t RequestTime(int64_t time)
{
    return NonNegative(time);
}

// Binds start + offset and end + offset (as unsigned 64-bit values) at the running index.
inline void BindRequestWindow(SqliteStatement& statement, int64_t start, int64_t end, uint64_t offset)
{
    statement.BindUint64(statement.TakeNextParamIndex(), RequestTime(start) + offset);
    statement.BindUint64(statement.TakeNextParamIndex(), RequestTime(end) + offset);
}

}  // namespace Vorn::Module::Timeline::TraceSql
