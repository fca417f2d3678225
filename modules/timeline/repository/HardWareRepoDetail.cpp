// The detail of one device task: name and times, an args object (ids, kernel dimensions,
// memory copy, PMU values), tensor descriptions and the streams of the task's model.

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/JsonUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceTableNames.h"
#include "modules/timeline/repository/HardWareRepo.h"
#include "modules/timeline/repository/RepositoryText.h"
#include "modules/timeline/tracedb/TraceDatabases.h"

namespace Vorn::Module::Timeline {

using Server::ServerLog;
namespace TableName = FullDb::TableName;

namespace {

// A task of this model belongs to no model.
constexpr uint64_t INVALID_MODEL_ID = 4294967295ULL;
// Compared with the text of the task type, not its id, because string ids are assigned per
// database.
constexpr std::string_view KERNEL_SIMT = "KERNEL_SIMT";
constexpr std::string_view MODEL_EXECUTE = "MODEL_EXECUTE";

// The left join keeps a copy whose operation has no entry in the enum table; its size is still
// reported, without a direction name.
const std::string& MemcpySql()
{
    static const std::string sql = std::string("SELECT OPERATION.name as memcpyDirection, size from ") +
                                   TableName::MEMCPY_INFO + " MI LEFT JOIN " + TableName::ENUM_MEMCPY_OPERATION +
                                   " as OPERATION ON MI.memcpyOperation = OPERATION.id  WHERE globalTaskId = ?";
    return sql;
}

// Rows are limited to the model's own device. Tasks on streams 4, 4 and 6 give 4 and 6, and tasks
// linked to a marker do not count, as on the plain stream lanes.
const char* MODEL_STREAMS_SQL =
    "SELECT DISTINCT main.streamId AS streamId FROM TASK main WHERE main.deviceId = ? AND main.modelId = ? AND "
    "main.connectionId NOT IN (SELECT connectionId FROM KVIX_EVENTS) ORDER BY main.streamId ASC;";

// The key is copied into the allocator, so a name held in a temporary string may be passed. The
// value is moved into the object, and the allocator must be the one of the document that owns the
// object.
void AddValueMember(rapidjson::Value& object, std::string_view name, rapidjson::Value value,
                    rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value key(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
    object.AddMember(key, value, allocator);
}

// Bytes per nanosecond are GB/s; six decimals, halves away from zero.
double BandwidthGbPerSecond(uint64_t size, uint64_t startNs, uint64_t endNs)
{
    // The caller must ensure endNs is greater than startNs: equal times would divide by zero and
    // reversed ones would wrap. For example, 1024 bytes from 100 to 400 give 3.41333..., which is
    // scaled to 3413333 and returned as 3.413333.
    const double perNanosecond = static_cast<double>(size) / static_cast<double>(endNs - startNs);
    return std::round(perNanosecond * 1000000.0) / 1000000.0;
}

}  // namespace

// Reads the task row through taskTable, then fills the detail in steps that depend on each other.
// Only a missing task row returns false; later steps that find nothing leave their fields alone.
bool HardWareRepo::QuerySliceDetail(const SliceQuery& query, CompeteSlice& out)
{
    std::vector<TaskPO> tasks;
    taskTable->Select("rowid", "modelId")
        .Select("taskType", "streamId")
        .Select("taskId", "connectionId")
        .Select("globalTaskId", "startNs")
        .Select("endNs", "deviceId", "depth")
        .Equal("rowid", query.sliceId)
        .FindInto(query.rankId.Text(), tasks);
    if (tasks.empty()) {
        ServerLog::Warn("Failed to query hard ware slice detail by id. id is: %", query.sliceId);
        return false;
    }
    const TaskPO& task = tasks.front();
    std::vector<CompeteSlice> named;
    QueryCompeteSlice(query, {task.rowid}, named);
    if (!named.empty()) {
        // This replaces the whole of out, so it has to come before the steps below, which add to
        // it. The joins may return several rows for one task, and the first supplies the name.
        out = named.front();
    } else {
        // Without a named row the type id stands in as digits, and the times and depth come from
        // the task row already read.
        out.name = std::to_string(task.taskType);
        out.startTime = task.startNs;
        out.endTime = task.endNs;
        out.depth = task.depth;
    }
    // Must run before FillPmuData, which extends the args text written here. The returned type
    // name saves a second lookup for the model check.
    const std::string taskTypeName = BuildTaskArgs(query, out, task);
    if (taskTypeName == MODEL_EXECUTE) {
        QueryModelStreamIds(query, out, task);
    }
    FillTensorInfo(query, out, task);
    FillPmuData(query, out, task);
    return true;
}

// Writes detail.args and returns the text of the task type. QueryMemcpyInfo also sets the two
// memcpy fields of the detail as a side effect.
std::string HardWareRepo::BuildTaskArgs(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task)
{
    const std::string taskTypeName =
        TextOf(stringIdsTable->QueryValuesByIds({task.taskType}, query.rankId.Text()), task.taskType);
    rapidjson::Document args(rapidjson::kObjectType);
    auto& allocator = args.GetAllocator();
    // The ids are stored as strings. A JSON reader that holds numbers as doubles would round large
    // 64-bit values, for example 9007199254740993 to 9007199254740992.
    JsonUtil::AddMember(args, "modelId", std::to_string(task.modelId), allocator);
    JsonUtil::AddMember(args, "taskType", taskTypeName, allocator);
    JsonUtil::AddMember(args, "streamId", std::to_string(task.streamId), allocator);
    JsonUtil::AddMember(args, "taskId", std::to_string(task.taskId), allocator);
    JsonUtil::AddMember(args, "connectionId", std::to_string(task.connectionId), allocator);
    if (taskTypeName == KERNEL_SIMT) {
        AddKernelDims(query, args, task);
    }
    if (QueryMemcpyInfo(query, detail, task)) {
        JsonUtil::AddMember(args, "operation", detail.memcpyDirection, allocator);
        AddValueMember(args, "size(B)", rapidjson::Value(detail.memcpySize), allocator);
        // Guards the unsigned subtraction and the division in BandwidthGbPerSecond. A copy with no
        // positive length keeps its operation and size but gets no bandwidth.
        if (task.startNs < task.endNs) {
            AddValueMember(args, "bandwidth(GB/s)",
                           rapidjson::Value(BandwidthGbPerSecond(detail.memcpySize, task.startNs, task.endNs)),
                           allocator);
        }
    }
    detail.args = JsonUtil::ToString(args);
    return taskTypeName;
}

// Adds both dimensions or neither. They come from the first compute row of the global task, whose
// columns are string ids and not the dimensions themselves.
void HardWareRepo::AddKernelDims(const SliceQuery& query, rapidjson::Document& args, const TaskPO& task)
{
    std::vector<ComputeTaskInfoPO> infos;
    computeTaskInfoTable->Select("gridDim", "blockDim").Equal("globalTaskId", task.globalTaskId).FindInto(query.rankId.Text(),
                                                                                                        infos);
    if (infos.empty()) {
        return;
    }
    const ComputeTaskInfoPO& info = infos.front();
    const auto texts = stringIdsTable->QueryValuesByIds({info.gridDim, info.blockDim}, query.rankId.Text());
    JsonUtil::AddMember(args, "gridDim", TextOf(texts, info.gridDim), args.GetAllocator());
    JsonUtil::AddMember(args, "blockDim", TextOf(texts, info.blockDim), args.GetAllocator());
}

// The detail is changed only when a row was read, so a false result leaves memcpyDirection and
// memcpySize as they were. A false result may mean a failed query as well as a task that copied
// nothing. If a task has several copy rows, just the first is used.
bool HardWareRepo::QueryMemcpyInfo(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task)
{
    const LentStatement statement = OpenDatabase(MemcpySql(), query);
    if (!statement) {
        ServerLog::Warn("Failed to prepare MemoryInfo by connection id");
        return false;
    }
    statement->BindUint64(statement->TakeNextParamIndex(), task.globalTaskId);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Warn("Failed to execute query MemoryInfo by connectionId and startTime.");
        return false;
    }
    if (!rows->Next()) {
        return false;
    }
    detail.memcpyDirection = rows->GetStringByName("memcpyDirection");
    detail.memcpySize = rows->GetUint64("size");
    return true;
}

// Called for model-execute tasks, to list the streams on which the model's tasks ran. The ids are
// appended as text in ascending numeric order if the column stores numbers.
void HardWareRepo::QueryModelStreamIds(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task)
{
    // Without this check, the query would gather the streams of every task on the device that has
    // no model.
    if (task.modelId == INVALID_MODEL_ID) {
        return;
    }
    const LentStatement statement = OpenDatabase(MODEL_STREAMS_SQL, query);
    if (!statement) {
        ServerLog::Warn("Failed to prepare query model stream ids statement.");
        return;
    }
    statement->BindUint64(statement->TakeNextParamIndex(), task.deviceId);
    statement->BindUint64(statement->TakeNextParamIndex(), task.modelId);
    const std::unique_ptr<SqliteResultSet> rows = statement->ExecuteQuery();
    if (!rows) {
        ServerLog::Warn("Failed to query model stream ids.", statement->GetErrorMessage());
        return;
    }
    while (rows->Next()) {
        detail.modelStreamIds.push_back(rows->GetStringByName("streamId"));
    }
}

// A task without a compute row keeps its tensor fields unchanged, which is normal for tasks that
// are not kernels.
void HardWareRepo::FillTensorInfo(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task)
{
    std::vector<ComputeTaskInfoPO> infos;
    computeTaskInfoTable->Select("inputShapes")
        .Select("inputDataTypes", "inputFormats")
        .Select("outputShapes", "outputDataTypes")
        .Select("outputFormats", "attrInfo")
        .Equal("globalTaskId", task.globalTaskId)
        .FindInto(query.rankId.Text(), infos);
    if (infos.empty()) {
        return;
    }
    const ComputeTaskInfoPO& info = infos.front();
    // The seven ids are resolved in one query and then picked out of the map by id, so the order
    // of this list does not matter and two columns may share an id.
    const auto texts = stringIdsTable->QueryValuesByIds({info.outputShapes, info.outputDataTypes, info.outputFormats,
                                                         info.inputShapes, info.inputDataTypes, info.inputFormats,
                                                         info.attrInfo},
                                                        query.rankId.Text());
    detail.inputShapes = TextOf(texts, info.inputShapes);
    detail.inputDataTypes = TextOf(texts, info.inputDataTypes);
    detail.inputFormats = TextOf(texts, info.inputFormats);
    detail.outputShapes = TextOf(texts, info.outputShapes);
    detail.outputDataTypes = TextOf(texts, info.outputDataTypes);
    detail.outputFormats = TextOf(texts, info.outputFormats);
    detail.attrInfo = TextOf(texts, info.attrInfo);
}

// Prefers samples taken while the task ran and falls back to those of its global task id. A global
// task id may belong to several task rows, and the time window is what tells their samples apart.
void HardWareRepo::FillPmuData(const SliceQuery& query, CompeteSlice& detail, const TaskPO& task)
{
    if (detail.args.empty()) {
        return;
    }
    bool hasTimestamp = false;
    {
        // Released before the table reads below borrow their own connection.
        const auto database = GetTraceDatabase(query.rankId);
        // The column is checked first because selecting or filtering on timestampNs fails in a
        // database whose table lacks it.
        hasTimestamp = database && database->CheckColumnExist("TASK_PMU_INFO", "timestampNs");
    }
    std::vector<TaskPmuInfoPO> samples;
    if (hasTimestamp) {
        // Both ends of the window count: for a task from 100 to 200, samples at 100 and 200 are
        // kept and one at 201 is not. Ordering by rowid after the time fixes the order of samples
        // with equal timestamps.
        taskPmuInfoTable->Select("rowid", "globalTaskId")
            .Select("name")
            .Select("value", "timestampNs")
            .Equal("globalTaskId", task.globalTaskId)
            .GreaterEqual("timestampNs", task.startNs)
            .LessEqual("timestampNs", task.endNs)
            .OrderBy("timestampNs", 0)
            .OrderBy("rowid", 0)
            .FindInto(query.rankId.Text(), samples);
    }
    // Reached both when the table has no timestamps and when none of them falls inside the task.
    // The values found this way are not limited to the task's own time.
    if (samples.empty()) {
        taskPmuInfoTable->Select("globalTaskId", "name")
            .Select("value")
            .Equal("globalTaskId", task.globalTaskId)
            .FindInto(query.rankId.Text(), samples);
    }
    if (!samples.empty()) {
        AddPmuValues(query, detail, samples);
    }
}

// Parses the args text, adds one member per sample and writes the text back. Needs args that hold
// a JSON object; anything else is left unchanged.
void HardWareRepo::AddPmuValues(const SliceQuery& query, CompeteSlice& detail,
                                const std::vector<TaskPmuInfoPO>& samples)
{
    std::string error;
    std::optional<rapidjson::Document> args = JsonUtil::TryParse(detail.args, error);
    if (!args || !error.empty() || !args->IsObject()) {
        return;
    }
    std::unordered_map<uint64_t, size_t> occurrences;
    std::vector<uint64_t> nameIds;
    for (const TaskPmuInfoPO& sample : samples) {
        // The count is zero only at the first sight of a name, so nameIds holds each id once in
        // sample order. Samples named 7, 9, 7 give nameIds 7, 9 and counts of 2 and 1.
        if (occurrences[sample.name]++ == 0) {
            nameIds.push_back(sample.name);
        }
    }
    const auto names = stringIdsTable->QueryValuesByIds(nameIds, query.rankId.Text());
    auto& allocator = args->GetAllocator();
    for (const TaskPmuInfoPO& sample : samples) {
        // AddMember does not look for an existing key, so a name with two samples becomes two
        // members with the same key, in sample order. The _ambiguousKeys list below tells readers
        // which keys these are.
        AddValueMember(*args, TextOf(names, sample.name), rapidjson::Value(sample.value), allocator);
    }
    // The names whose values may belong to several samples, in order of first occurrence.
    std::vector<std::string> ambiguous;
    // Walking nameIds rather than the map gives a stable order, as an unordered_map has none. In
    // the example of 7, 9, 7 just the text of 7 is listed.
    for (const uint64_t nameId : nameIds) {
        if (occurrences[nameId] > 1) {
            ambiguous.push_back(TextOf(names, nameId));
        }
    }
    if (!ambiguous.empty()) {
        JsonUtil::AddMember(*args, "_ambiguousKeys", ambiguous, allocator);
    }
    detail.args = JsonUtil::ToString(*args);
}

}  // namespace Vorn::Module::Timeline
