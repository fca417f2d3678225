/*
 * Maps each column of the thread table to its ThreadPO field, reading values by column name
 * through mappers that are built once and shared.
 */
#include "database/ThreadTable.h"

namespace Vorn::Module::Timeline {

ThreadTable::~ThreadTable() = default;

const ThreadTable::ColumnMappers& ThreadTable::GetColumnMappers() const
{
    // The ids are read as texts, so a tid such as "007" keeps its zeros; only track_id and the
    // sort index are read as numbers.
    static const ColumnMappers mappers{
        {"track_id", [](Record& row, ResultSetPtr& rows) { row.track_id = rows->GetUint64("track_id"); }},
        {"tid", [](Record& row, ResultSetPtr& rows) { row.tid = rows->GetStringByName("tid"); }},
        {"pid", [](Record& row, ResultSetPtr& rows) { row.pid = rows->GetStringByName("pid"); }},
        {"thread_name",
         [](Record& row, ResultSetPtr& rows) { row.thread_name = rows->GetStringByName("thread_name"); }},
        {"thread_sort_index",
         [](Record& row, ResultSetPtr& rows) { row.thread_sort_index = rows->GetUint64("thread_sort_index"); }},
    };
    return mappers;
}

const std::string& ThreadTable::GetTableName() const
{
    static const std::string name("thread");
    return name;
}

}  // namespace Vorn::Module::Timeline
