#include "tests/support/ProfilerFlowFixture.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace Vorn::Test {

namespace {

std::string Strings(std::initializer_list<std::pair<int, const char*>> names)
{
    std::string sql = "INSERT OR IGNORE INTO STRING_IDS(id, value) VALUES ";
    const char* separator = "";
    for (const auto& [id, value] : names) {
        sql += separator;
        sql += "(" + std::to_string(id) + ", '" + value + "')";
        separator = ", ";
    }
    return sql + ";";
}

struct TaskRow {
    int64_t startNs;
    int64_t endNs;
    int device;
    int64_t connectionId;
    int64_t globalTaskId;
    int taskType;
    int streamId;
};

std::string Task(const TaskRow& row)
{
    return "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
           "streamId, taskId, modelId, depth) VALUES (" +
           std::to_string(row.startNs) + ", " + std::to_string(row.endNs) + ", " + std::to_string(row.device) + ", " +
           std::to_string(row.connectionId) + ", " + std::to_string(row.globalTaskId) + ", 42, " +
           std::to_string(row.taskType) + ", 0, " + std::to_string(row.streamId) + ", " +
           std::to_string(row.globalTaskId + 10) + ", 0, 0);";
}

std::string RuntimeCall(int64_t startNs, int64_t endNs, int64_t connectionId)
{
    return "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name, depth) VALUES (" +
           std::to_string(startNs) + ", " + std::to_string(endNs) + ", 5000, 7, " + std::to_string(connectionId) +
           ", 11, 1);";
}

std::string Operator(int opId, int nameId, int64_t startNs, int64_t endNs, int64_t connectionId, int device)
{
    return "INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, deviceId, relay, "
           "retry, dataType, algType, count, opType, waitNs) VALUES (" +
           std::to_string(nameId) + ", " + std::to_string(startNs) + ", " + std::to_string(endNs) + ", " +
           std::to_string(connectionId) + ", 5, " + std::to_string(opId) + ", " + std::to_string(device) +
           ", 0, 0, 3, 6, 1024, 0, 0);";
}

// One framework "op" call whose connection id is the CONNECTION_IDS row `id` of flow `flow`.
std::string OpCall(int id, int64_t flow, int64_t startNs, int64_t endNs)
{
    return "INSERT INTO PYTORCH_API(startNs, endNs, globalTid, type, connectionId, name, depth) VALUES (" +
           std::to_string(startNs) + ", " + std::to_string(endNs) + ", 7, 50001, " + std::to_string(id) +
           ", 107, 0);INSERT INTO CONNECTION_IDS(id, connectionId) VALUES (" + std::to_string(id) + ", " +
           std::to_string(flow) + ");";
}

std::string OperatorTask(int operatorNameId, int64_t globalTaskId, int taskTypeId, int transport, int64_t size,
                         int link, int opId)
{
    return "INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName, notifyId, "
           "rdmaType, srcRank, dstRank, transportType, size, dataType, linkType, opId) VALUES (" +
           std::to_string(operatorNameId) + ", " + std::to_string(globalTaskId) + ", " + std::to_string(taskTypeId) +
           ", 0, 5, 0, 0, 0, 1, " + std::to_string(transport) + ", " + std::to_string(size) + ", 3, " +
           std::to_string(link) + ", " + std::to_string(opId) + ");";
}

}  // namespace

std::string ProfilerFlowFixture::MarkerTaskRows()
{
    return Strings({{101, "marker_step"}}) +
           "INSERT INTO KVIX_EVENTS(startNs, endNs, eventType, rangeId, category, message, globalTid, endGlobalTid, "
           "domainId, connectionId, depth) VALUES (3000, 3900, 0, 2, 0, 101, 7, 7, 3, 500, 1);" +
           Task({3100, 3300, 0, 500, 4, 7, 7}) + RuntimeCall(3050, 3090, 500);
}

std::string ProfilerFlowFixture::SecondDeviceOperatorRows()
{
    return Operator(2, 4, 5000, 5400, 600, 1) + Task({5000, 5400, 1, 600, 5, 17, 4}) +
           Task({5100, 5400, 1, 600, 6, 17, 4}) + RuntimeCall(4900, 4950, 600);
}

std::string ProfilerFlowFixture::ForwardBackwardRows()
{
    return Strings({{107, "aten::linear"}}) + OpCall(20, 700, 10000, 10100) + OpCall(21, 700, 15200, 15300) +
           OpCall(22, 701, 10200, 10300) + OpCall(23, 701, 15000, 15100) + OpCall(24, 702, 11000, 11100) +
           OpCall(25, 702, 16200, 16300) + OpCall(26, 703, 11200, 11300) + OpCall(27, 703, 16000, 16100);
}

std::string ProfilerFlowFixture::ForwardBackwardTripleRows()
{
    return Strings({{107, "aten::linear"}}) + OpCall(30, 710, 20000, 20100) + OpCall(31, 710, 21000, 21100) +
           OpCall(32, 710, 22000, 22100) + OpCall(40, 720, 23000, 23100);
}

std::string ProfilerFlowFixture::StepTaskInfoRows()
{
    return "CREATE TABLE StepTaskInfo (name TEXT, startNs INTEGER, endNs INTEGER, type INTEGER);"
           "INSERT INTO StepTaskInfo(name, startNs, endNs, type) VALUES ('step_1', 2000, 3000, 0), "
           "('step_1', 1000, 1900, 1), ('step_2', 4000, 3900, -2);";
}

std::string ProfilerFlowFixture::PointToPointRows()
{
    return Strings({{102, "trellop_send_1"},
                    {103, "trellop_receive_2"},
                    {104, "trellop_batchsendrecv_3"},
                    {105, "MemcpyAsync"},
                    {106, "Reduce_Inline"}}) +
           Operator(3, 102, 7000, 7200, 800, 0) + Operator(4, 103, 7300, 7500, 801, 0) +
           Operator(5, 104, 7600, 7900, 802, 0) + Operator(6, 199, 8000, 8100, 803, 0) +
           Task({7000, 7100, 0, 800, 7, 105, 5}) + Task({7300, 7400, 0, 801, 8, 106, 5}) +
           Task({7600, 7700, 0, 802, 9, 105, 5}) + Task({7050, 7150, 0, 800, 10, 106, 5}) +
           OperatorTask(102, 7, 105, 0, 4096, 1, 3) + OperatorTask(102, 10, 106, 1, 1000, 3, 3) +
           OperatorTask(103, 8, 106, 0, -5, 0, 4) + OperatorTask(4, 3, 105, 0, 2048, 1, 1);
}

ProfilerDbBuilder ProfilerFlowFixture::Sample(const ProfilerDbBuilder::SchemaOptions& options)
{
    ProfilerDbBuilder builder;
    builder.Schema(options)
        .SampleRows()
        .Sql(MarkerTaskRows())
        .Sql(SecondDeviceOperatorRows())
        .Sql(ForwardBackwardRows())
        .Sql(StepTaskInfoRows())
        .Sql(PointToPointRows());
    return builder;
}

}  // namespace Vorn::Test
