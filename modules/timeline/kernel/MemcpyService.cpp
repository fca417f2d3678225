/*
 * Reads memory-copy tasks from a profiler database or an imported trace into one common record
 * form. QueryMemcpyRecords shifts the relative window to absolute time, picks the reader by the
 * database's runtime type, and shifts the records back afterwards. Both readers share one routine
 * that prepares, binds and steps the statement, and differ in their SQL and in how a row becomes a
 * record. Imported traces keep operation and size in a JSON text, which is parsed leniently: bad
 * values become empty or 0 instead of failing the query.
 */
#include "modules/timeline/kernel/MemcpyService.h"

#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/JsonUtil.h"
#include "common/TraceTimeManager.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"

namespace Vorn::Module::Timeline {

namespace {

using Server::ServerLog;

// Has no WHERE, so its window clause must start with one, while RECORDS_TEXT_SQL already filters
// by name and needs AND. Both end in a space because the clause is appended directly.
const std::string RECORDS_DB_SQL = std::string("SELECT t.streamId AS tid, emo.name AS memcpyOperation, mi.size, ") +
                                   "t.startNs, t.endNs FROM " + FullDb::TableName::TASK + " t JOIN " +
                                   FullDb::TableName::MEMCPY_INFO +
                                   " mi ON t.globalTaskId = mi.globalTaskId LEFT JOIN " +
                                   FullDb::TableName::ENUM_MEMCPY_OPERATION + " emo ON mi.memcpyOperation = emo.id ";
constexpr const char* RECORDS_TEXT_SQL =
    "SELECT t.tid, t.thread_name, s.args, s.timestamp, s.end_time FROM slice s LEFT JOIN thread t ON s.track_id = "
    "t.track_id WHERE s.name = 'MEMCPY_ASYNC' ";
constexpr const char* NO_STATEMENT = "Querying memcpy records from db has error, Fail to get stmt.";
constexpr const char* NO_RESULT = "Querying memcpy records from db has error, Fail to execute query.";
constexpr const char* OVERFLOW_TEXT = "Time conversion overflow: relative time + base timestamp exceeds uint64_t limit";

// Guards the unsigned subtraction: a start of 500 and an end of 400 gives 0, not a value near the
// top of uint64_t.
uint64_t DurationOf(uint64_t start, uint64_t end)
{
    return end < start ? 0 : end - start;
}

// True means the window cannot be made absolute. It has to run before minTimestamp is added to
// either bound.
bool ExceedsTimeBase(uint64_t startTime, uint64_t endTime, uint64_t minTimestamp)
{
    if (std::max(startTime, endTime) > std::numeric_limits<uint64_t>::max() - minTimestamp) {
        ServerLog::Error(OVERFLOW_TEXT);
        return true;
    }
    return false;
}

// The first of the names present (not null) decides; anything but a string gives "".
std::string ReadOperation(const rapidjson::Value& object)
{
    // Member names are matched case-sensitively and in this order. A null is passed over, so
    // {"operation": null, "Operation": "DtoH"} gives "DtoH".
    for (const char* name : {"operation", "Operation", "OPERATION"}) {
        const auto member = object.FindMember(name);
        if (member == object.MemberEnd() || member->value.IsNull()) {
            continue;
        }
        return member->value.IsString()
                   ? std::string(member->value.GetString(), member->value.GetStringLength())
                   : std::string();
    }
    return {};
}

// stoll skips leading blanks and stops at the first character that is no digit, so "4096B" reads
// as 4096. Text with no leading number, or one too large for int64_t, is logged and counts as 0.
int64_t ReadSizeText(const std::string& text)
{
    try {
        return std::stoll(text);
    } catch (const std::invalid_argument& error) {
        ServerLog::Error("Invalid argument: ", error.what());
    } catch (const std::out_of_range& error) {
        ServerLog::Error("Out of range: ", error.what());
    }
    return 0;
}

// Accepts an integer, a fraction or a numeric text. Other kinds, including integers above the
// int64_t maximum, give 0 without a log entry.
int64_t ReadSize(const rapidjson::Value& value)
{
    if (value.IsInt64()) {
        return value.GetInt64();
    }
    if (value.IsDouble()) {
        const double number = value.GetDouble();
        // The range is tested first because converting an out-of-range double to an integer is
        // undefined. The upper bound is exclusive: 2^63 is exact as a double but one above the
        // largest int64_t. In range, the fraction is cut off, so 4096.7 becomes 4096.
        if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
            return static_cast<int64_t>(number);
        }
        std::ostringstream text;
        text << number;
        ServerLog::Error("Value out of range: ", text.str());
        return 0;
    }
    if (value.IsString()) {
        return ReadSizeText(std::string(value.GetString(), value.GetStringLength()));
    }
    return 0;
}

MemcpyRecord MakeRecord(std::string tid, std::string threadName, std::string operation, uint64_t size,
                        uint64_t startTime, uint64_t endTime)
{
    MemcpyRecord record;
    record.tid = std::move(tid);
    record.threadName = std::move(threadName);
    record.memcpyOperation = std::move(operation);
    record.size = size;
    record.startTime = startTime;
    record.endTime = endTime;
    // Worked out from absolute times, and still valid after QueryMemcpyRecords moves both ends by
    // the same base.
    record.duration = static_cast<double>(DurationOf(startTime, endTime));
    return record;
}

// Runs `sql`, with `windowClause` and the two bounds when they differ, and hands every row
// to `readRow`. False, logged, when the statement cannot be prepared or run.
bool ReadWindowedRows(VirtualTraceDatabase& database, std::string sql, const char* windowClause, uint64_t startTime,
                      uint64_t endTime, const std::function<void(const SqliteResultSet&)>& readRow)
{
    try {
        // Equal bounds select the whole trace. The same flag decides on the clause and on the
        // bindings, so placeholders and values stay in step.
        const bool windowed = startTime != endTime;
        if (windowed) {
            sql += windowClause;
        }
        const auto statement = database.CreatePreparedStatement(sql);
        if (!statement) {
            ServerLog::Error(NO_STATEMENT);
            return false;
        }
        if (windowed) {
            statement->BindUint64(statement->TakeNextParamIndex(), startTime);
            statement->BindUint64(statement->TakeNextParamIndex(), endTime);
        }
        const auto rows = statement->ExecuteQuery();
        if (!rows) {
            ServerLog::Error(NO_RESULT);
            return false;
        }
        // The callback runs inside the try block, so an exception from reading a row also ends in
        // a logged false. Rows handed over before that stay with the caller.
        while (rows->Next()) {
            readRow(*rows);
        }
        return true;
    } catch (const std::exception& error) {
        ServerLog::Error("Querying memcpy records from db failed: ", error.what());
        return false;
    }
}

}  // namespace

MemcpyService::MemcpyService(std::shared_ptr<VirtualTraceDatabase> database, std::string fileId)
    : database(std::move(database)), fileId(std::move(fileId))
{
}

// Decided by the object's runtime type. A null pointer fails both casts and gives UNKNOWN, which
// the queries treat as failure.
MemcpyService::Kind MemcpyService::KindOfDatabase() const
{
    if (std::dynamic_pointer_cast<FullDb::DbTraceDataBase>(database)) {
        return Kind::PROFILER;
    }
    return std::dynamic_pointer_cast<TextTraceDatabase>(database) ? Kind::TEXT : Kind::UNKNOWN;
}

// Fails as a whole rather than returning part of the tasks: the records may be used only when the
// result is true.
bool MemcpyService::QueryMemcpyRecords(uint64_t startTime, uint64_t endTime, std::vector<MemcpyRecord>& records)
{
    if (!database || fileId.empty()) {
        return false;
    }
    const uint64_t minTimestamp = TraceTimeManager::Instance().GetMinTimestamp();
    if (ExceedsTimeBase(startTime, endTime, minTimestamp)) {
        return false;
    }
    bool read = false;
    switch (KindOfDatabase()) {
        case Kind::TEXT:
            read = QueryMemcpyRecordsFromText(minTimestamp + startTime, minTimestamp + endTime, records);
            break;
        case Kind::PROFILER:
            read = QueryMemcpyRecordsFromDb(minTimestamp + startTime, minTimestamp + endTime, records);
            break;
        case Kind::UNKNOWN:
            return false;
    }
    if (!read) {
        return false;
    }
    for (auto& record : records) {
        // Both ends are tested because each is subtracted as unsigned below. With a minimum of
        // 1000, a record from 1200 to 1500 becomes 200 to 500, while one starting at 900 fails the
        // query.
        if (record.startTime < minTimestamp || record.endTime < minTimestamp) {
            ServerLog::Warn("Unexpected condition: slice time is less than min timestamp. time: [", record.startTime,
                            ", ", record.endTime, " Min time stamp: ", minTimestamp);
            return false;
        }
        record.startTime -= minTimestamp;
        record.endTime -= minTimestamp;
    }
    return true;
}

// Expects absolute times and leaves them absolute in the records; the caller makes them relative.
bool MemcpyService::QueryMemcpyRecordsFromDb(uint64_t startTime, uint64_t endTime, std::vector<MemcpyRecord>& records)
{
    if (!database) {
        return false;
    }
    // A profiler database without the table recorded no copies.
    if (!database->CheckTableExist(FullDb::TableName::MEMCPY_INFO)) {
        return true;
    }
    return ReadWindowedRows(*database, RECORDS_DB_SQL, "WHERE t.startNs >= ? AND t.endNs <= ?", startTime, endTime,
                            [&records](const SqliteResultSet& rows) {
                                std::string tid = rows.GetStringByName("tid");
                                // Profiler rows carry no thread name, so one is built from the
                                // stream id, such as "Stream 3". It must be made before tid is
                                // moved into the record.
                                std::string threadName = "Stream " + tid;
                                std::string operation = rows.GetStringByName("memcpyOperation");
                                records.push_back(MakeRecord(std::move(tid), std::move(threadName),
                                                             std::move(operation), rows.GetUint64("size"),
                                                             rows.GetUint64("startNs"), rows.GetUint64("endNs")));
                            });
}

bool MemcpyService::QueryMemcpyRecordsFromText(uint64_t startTime, uint64_t endTime,
                                               std::vector<MemcpyRecord>& records)
{
    if (!database) {
        return false;
    }
    return ReadWindowedRows(*database, RECORDS_TEXT_SQL, "AND timestamp >= ? AND end_time <= ?", startTime, endTime,
                            [&records](const SqliteResultSet& rows) {
                                // A slice with unreadable args still yields a record, with
                                // operation "" and size 0, so it keeps counting as a task.
                                MemcpyArgs args = ParseMemcpyArgs(rows.GetStringByName("args"));
                                records.push_back(MakeRecord(rows.GetStringByName("tid"),
                                                             rows.GetStringByName("thread_name"),
                                                             std::move(args.operation),
                                                             static_cast<uint64_t>(args.size),
                                                             rows.GetUint64("timestamp"), rows.GetUint64("end_time")));
                            });
}

// Never reports failure to the caller: text that is not a JSON object returns the default result,
// and the parser's message is dropped.
MemcpyArgs MemcpyService::ParseMemcpyArgs(const std::string& args)
{
    MemcpyArgs result;
    std::string error;
    const auto document = JsonUtil::TryParse(args, error);
    if (!document || !document->IsObject()) {
        return result;
    }
    result.operation = ReadOperation(*document);
    const auto size = document->FindMember("size(B)");
    // An absent or null member leaves the size at its default of 0.
    if (size != document->MemberEnd() && !size->value.IsNull()) {
        // A negative count of bytes means nothing copied.
        result.size = std::max<int64_t>(0, ReadSize(size->value));
    }
    return result;
}

MemcpyOrderColumn MemcpyService::GetOrderColumn(const std::string& orderBy)
{
    if (orderBy == "size") {
        return MemcpyOrderColumn::SIZE;
    }
    if (orderBy == "duration") {
        return MemcpyOrderColumn::DURATION;
    }
    // An empty name and the two time names reach the default silently; just an unrecognised one is
    // logged. The request goes on in either case.
    if (!orderBy.empty() && orderBy != "startTime" && orderBy != "timestamp") {
        ServerLog::Warn("Invalid orderBy field: ", orderBy, ", using default 'timestamp'");
    }
    return MemcpyOrderColumn::TIMESTAMP;
}

}  // namespace Vorn::Module::Timeline
