#include "tests/support/ProfilerKernelFixture.h"

#include <map>
#include <vector>

namespace Vorn::Test::ProfilerKernelFixture {

namespace {

const char* KERNEL_ROWS = R"SQL(
INSERT INTO STRING_IDS(id, value) VALUES (101, 'AI_CORE'), (102, 'AI_CPU'), (103, 'MIX_AIV'),
    (111, 'MatMul'), (112, 'Cast'), (113, 'Add'),
    (121, '8,16'), (122, '1,8'), (123, 'FLOAT16'), (124, 'FLOAT'), (125, 'INT64'), (126, 'ND'), (127, 'NCHW'),
    (131, 'MatMul_1'), (132, 'Cast_1'), (133, 'Add_1'), (134, 'MatMul_0'), (135, 'MatMul_dev1'),
    (141, 'allReduce__12_1'), (142, 'broadcast__7_2'), (143, 'send_9'), (151, 'group_a'), (152, 'group_b');
INSERT INTO HOST_INFO(hostUid, hostName) VALUES ('uid1', 'host-k');
INSERT INTO SESSION_TIME_INFO(startTimeNs, endTimeNs) VALUES (500, 9500);
INSERT INTO TASK(rowid, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId,
    taskId, modelId, depth) VALUES
    (1, 2000, 5000, 0, 11, 1, 42, 0, 0, 1, 101, 0, 0),
    (2, 6000, 6020, 0, 12, 2, 42, 0, 0, 1, 102, 0, 0),
    (3, 7000, 7500, 0, 13, 3, 42, 0, 0, 1, 103, 0, 0),
    (4, 500, 900, 0, 14, 4, 42, 0, 0, 1, 104, 0, 0),
    (5, 3000, 4000, 1, 15, 5, 43, 0, 0, 1, 105, 0, 0),
    (6, 4000, 4800, 0, 21, 6, 42, 0, 0, 5, 201, 0, 0),
    (7, 8000, 8300, 0, 22, 7, 42, 0, 0, 5, 202, 0, 0),
    (8, 4000, 4800, 1, 23, 8, 43, 0, 0, 5, 201, 0, 0),
    (9, 9000, 9100, 1, 24, 9, 43, 0, 0, 5, 204, 0, 0);
INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, mixBlockDim, taskType, opType, inputFormats,
    inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, attrInfo, waitNs, gridDim, blockDim)
VALUES
    (131, 1, 32, 0, 101, 111, 126, 123, 121, 126, 123, 121, 0, 0, 0, 2),
    (132, 2, 1, 0, 102, 112, 127, 125, 122, 127, 124, 122, 0, 1000, 0, 64),
    (133, 3, 16, 0, 103, 113, 126, 124, 121, 126, 124, 121, 0, 500, 0, 16),
    (134, 4, 8, 0, 101, 111, 126, 123, 121, 126, 123, 121, 0, 0, 0, 8),
    (135, 5, 32, 0, 101, 111, 126, 123, 121, 126, 123, 121, 0, 0, 0, 2);
INSERT INTO COMMUNICATION_OP(opName, startNs, endNs, connectionId, groupName, opId, deviceId, relay, retry, dataType,
    algType, count, opType, waitNs, opConnectionId) VALUES
    (141, 4000, 4800, 21, 151, 1, 0, 0, 0, 0, 0, 1024, 0, 200, '21'),
    (142, 8000, 8300, 22, 151, 2, 0, 0, 0, 0, 0, 1024, 0, 0, '22'),
    (141, 4000, 4800, 23, 152, 3, 1, 0, 0, 0, 0, 1024, 0, 200, '23'),
    (143, 9000, 9100, 24, 152, 4, 1, 0, 0, 0, 0, 1024, 0, NULL, '24');
INSERT INTO COMMUNICATION_TASK_INFO(name, globalTaskId, taskType, planeId, groupName, opId) VALUES
    (0, 6, 0, 0, 151, 1), (0, 7, 0, 0, 151, 2), (0, 8, 0, 0, 152, 3), (0, 9, 0, 0, 152, 4);
)SQL";

const char* ADVISOR_STRINGS = R"SQL(
INSERT INTO STRING_IDS(id, value) VALUES (201, 'AI_CPU'), (202, 'AI_CORE'),
    (211, 'Cast'), (212, 'Where'), (213, 'Unique'), (214, 'Pad'), (215, 'MatMul'), (216, 'LayerNorm'), (217, 'Relu'),
    (221, 'INT64'), (222, 'FLOAT'),
    (231, 'Pad_20ns'), (232, 'Pad_19ns'), (233, 'Unique_19ns'), (234, 'Cast_int64'), (235, 'Cast_float'),
    (236, 'Pad_int64'), (237, 'Where_int64'), (238, 'Cast_core'), (239, 'Pad_dev1'),
    (241, 'brqnnMatMul'), (242, 'brqnnAdd'), (243, 'BRQNNConv'),
    (251, 'aten::add'), (252, 'aten::mul'), (253, 'npu::fast'), (254, 'aten::relu'), (255, 'Adam.step'),
    (256, 'SGD.step'), (257, 'torch.step'), (258, 'npu::fused'),
    (261, 'vraxopbrqopCompileAndExecute'), (262, 'xBrqopCompileAndExecute'), (263, 'brqopCompileAndExecuteLater'),
    (271, 'Relu_k'), (272, 'Cast_k'), (273, 'LayerNorm_k');
INSERT INTO HOST_INFO(hostUid, hostName) VALUES ('uid1', 'host-k');
INSERT INTO ENUM_API_TYPE(id, name) VALUES (5000, 'runtime');
)SQL";

const char* FRAMEWORK_CALLS = R"SQL(
INSERT INTO PYTORCH_API(rowid, startNs, endNs, globalTid, type, connectionId, name, depth) VALUES
    (1, '1000', '1100', 7, 50001, 1, 251, 0), (2, '1010', '1020', 7, 50001, 2, 252, 1),
    (3, '1100', '1150', 7, 50001, 3, 253, 0), (4, '2000', '2100', 8, 50001, 4, 254, 0),
    (5, '2050', '2080', 8, 50001, 5, 258, 1), (6, '1000', '1300', 9, 50001, 6, 255, 0),
    (7, '3000', '3200', 9, 50001, 7, 256, 1), (8, '3500', '3600', 9, 50001, 8, 257, 0);
)SQL";

struct Task {
    int64_t globalTaskId;
    int device;
    int64_t process;
    int64_t stream;
    int64_t start;
    int64_t end;
    int coreType;  // string id
    int opType;
    int name;
    int input;
    int output;
};

std::string TaskSql(const Task& task)
{
    const std::string id = std::to_string(task.globalTaskId);
    return "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, "
           "streamId, taskId, modelId, depth) VALUES (" +
           std::to_string(task.start) + ", " + std::to_string(task.end) + ", " + std::to_string(task.device) + ", " +
           std::to_string(100000 + task.globalTaskId) + ", " + id + ", " + std::to_string(task.process) + ", 0, 0, " +
           std::to_string(task.stream) + ", " + id + ", 0, 0);\n" +
           "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, taskType, opType, inputDataTypes, "
           "outputDataTypes) VALUES (" +
           std::to_string(task.name) + ", " + id + ", 1, " + std::to_string(task.coreType) + ", " +
           std::to_string(task.opType) + ", " + std::to_string(task.input) + ", " + std::to_string(task.output) +
           ");\n";
}

constexpr int AI_CPU = 201;
constexpr int AI_CORE = 202;
constexpr int CAST = 211;
constexpr int WHERE = 212;
constexpr int UNIQUE = 213;
constexpr int PAD = 214;
constexpr int MATMUL = 215;
constexpr int LAYER_NORM = 216;
constexpr int RELU = 217;
constexpr int INT64 = 221;
constexpr int FLOAT = 222;

std::vector<Task> AiCpuTasks()
{
    return {
        {1, 0, 40, 3, 1000, 1020, AI_CPU, PAD, 231, FLOAT, FLOAT},
        {2, 0, 40, 3, 2000, 2019, AI_CPU, PAD, 232, FLOAT, FLOAT},
        {3, 0, 40, 3, 3000, 3019, AI_CPU, UNIQUE, 233, FLOAT, FLOAT},
        {4, 0, 40, 3, 4000, 4019, AI_CPU, CAST, 234, INT64, INT64},
        {5, 0, 40, 3, 5000, 5019, AI_CPU, CAST, 235, FLOAT, FLOAT},
        {6, 0, 40, 3, 6000, 6019, AI_CPU, PAD, 236, INT64, INT64},
        {7, 0, 40, 3, 7000, 7019, AI_CPU, WHERE, 237, INT64, INT64},
        {8, 0, 40, 3, 8000, 8030, AI_CORE, CAST, 238, INT64, INT64},
        {9, 1, 41, 3, 9000, 9025, AI_CPU, PAD, 239, FLOAT, FLOAT},
    };
}

std::vector<Task> FusionTasks()
{
    std::vector<Task> tasks;
    int64_t id = 101;
    for (int64_t i = 0; i < 25; ++i) {
        tasks.push_back({id++, 0, 50, 4, 1000 + 100 * i, 1010 + 100 * i, AI_CORE, RELU, 271, FLOAT, FLOAT});
    }
    const int run[] = {CAST, LAYER_NORM, CAST, LAYER_NORM, CAST};
    for (int64_t i = 0; i < 5; ++i) {
        const int name = run[i] == CAST ? 272 : 273;
        tasks.push_back({id++, 0, 50, 4, 4000 + 100 * i, 4050 + 100 * i, AI_CORE, run[i], name, FLOAT, FLOAT});
    }
    return tasks;
}

// `count` launches of operator `name`: the first `onDevice0` on device 0, the rest on device 1.
void AddLibraryTasks(std::vector<Task>& tasks, int64_t& id, int name, int count, int onDevice0, int64_t firstStart)
{
    for (int i = 0; i < count; ++i) {
        const bool device0 = i < onDevice0;
        const int64_t slot = device0 ? i : i - onDevice0;
        const int64_t start = firstStart + 200 * slot;
        tasks.push_back({id++, device0 ? 0 : 1, device0 ? 60 : 61, 6, start, start + 100, AI_CORE, MATMUL, name,
                         FLOAT, FLOAT});
    }
}

std::vector<Task> LibraryTasks()
{
    std::vector<Task> tasks;
    int64_t id = 201;
    AddLibraryTasks(tasks, id, 241, 20, 12, 1000);
    AddLibraryTasks(tasks, id, 242, 19, 10, 5000);
    AddLibraryTasks(tasks, id, 243, 20, 20, 8000);
    return tasks;
}

std::string RuntimeCalls()
{
    std::string sql;
    const auto call = [&sql](int64_t connection, int64_t start, int type, int name) {
        sql += "INSERT INTO VRAX_API(startNs, endNs, type, globalTid, connectionId, name, depth) VALUES (" +
               std::to_string(start) + ", " + std::to_string(start + 10) + ", " + std::to_string(type) + ", 7, " +
               std::to_string(connection) + ", " + std::to_string(name) + ", 0);\n";
    };
    for (int64_t i = 0; i < 19; ++i) {
        call(i + 1, 1000 + 100 * i, 5000, 261);
    }
    call(20, 3000, 9999, 261);
    call(21, 3100, 5000, 262);
    call(22, 3200, 5000, 263);
    return sql;
}

}  // namespace

std::string MemcpyRows()
{
    return R"SQL(
INSERT INTO STRING_IDS(id, value) VALUES (900, 'MEMCPY_ASYNC');
INSERT INTO ENUM_MEMCPY_OPERATION(id, name) VALUES (1, 'HtoD'), (2, 'DtoH');
INSERT INTO TASK(rowid, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, contextId, streamId,
    taskId, modelId, depth) VALUES
    (1001, 2000, 2100, 0, 0, 1001, 42, 900, 0, 10, 1, 0, 0),
    (1002, 2200, 2400, 0, 0, 1002, 42, 900, 0, 10, 2, 0, 0),
    (1003, 2500, 2600, 0, 0, 1003, 42, 900, 0, 10, 3, 0, 0),
    (1004, 3000, 3300, 0, 0, 1004, 42, 900, 0, 10, 4, 0, 0),
    (1005, 4000, 4050, 0, 0, 1005, 42, 900, 0, 9, 5, 0, 0),
    (1006, 4100, 4200, 0, 0, 1006, 42, 900, 0, 9, 6, 0, 0),
    (1007, 5000, 4900, 0, 0, 1007, 42, 900, 0, 9, 7, 0, 0);
INSERT INTO MEMCPY_INFO(globalTaskId, size, memcpyOperation) VALUES
    (1001, 1, 1), (1002, 1, 1), (1003, 2, 1), (1004, 4, 2), (1005, 1, 2), (1006, 2, 2), (1007, 8, 3);
)SQL";
}

std::string Devices(std::initializer_list<int> ids)
{
    std::string sql;
    for (const int id : ids) {
        sql += "INSERT INTO NPU_INFO(id, name) VALUES (" + std::to_string(id) + ", 'NPU " + std::to_string(id) + "');\n";
    }
    return sql;
}

std::string ComputingKernelRows(const std::vector<ComputingKernel>& kernels)
{
    std::map<std::string, int64_t> ids;
    std::string strings;
    const auto idOf = [&ids, &strings](const std::string& text) {
        const auto [found, added] = ids.emplace(text, static_cast<int64_t>(ids.size()) + 1);
        if (added) {
            std::string quoted;
            for (const char c : text) {
                quoted += c == '\'' ? std::string("''") : std::string(1, c);
            }
            strings += "INSERT INTO STRING_IDS(id, value) VALUES (" + std::to_string(found->second) + ", '" + quoted +
                       "');\n";
        }
        return std::to_string(found->second);
    };
    std::string rows;
    for (size_t index = 0; index < kernels.size(); ++index) {
        const ComputingKernel& kernel = kernels[index];
        const std::string id = std::to_string(index + 1);
        rows += "INSERT INTO TASK(rowid, startNs, endNs, deviceId, connectionId, globalTaskId, globalPid, taskType, "
                "contextId, streamId, taskId, modelId, depth) VALUES (" +
                id + ", " + std::to_string(kernel.startNs) + ", " + std::to_string(kernel.startNs + kernel.durationNs) +
                ", " + std::to_string(kernel.device) + ", " + id + ", " + id + ", 42, 0, 0, 1, " + id + ", 0, 0);\n";
        rows += "INSERT INTO COMPUTE_TASK_INFO(name, globalTaskId, blockNum, mixBlockDim, taskType, opType, "
                "inputFormats, inputDataTypes, inputShapes, outputFormats, outputDataTypes, outputShapes, attrInfo, "
                "waitNs, gridDim, blockDim) VALUES (" +
                idOf("k" + id) + ", " + id + ", 1, 0, " + idOf(kernel.core) + ", " + idOf(kernel.type) + ", " +
                idOf("ND") + ", " + idOf("FLOAT") + ", " + idOf("1") + ", " + idOf("ND") + ", " + idOf("FLOAT") +
                ", " + idOf("1") + ", 0, 0, 0, 1);\n";
    }
    return strings + rows;
}

std::string KernelRows()
{
    return KERNEL_ROWS;
}

std::string AdvisorRows(bool withFrameworkCalls)
{
    std::string sql = ADVISOR_STRINGS;
    if (withFrameworkCalls) {
        sql += FRAMEWORK_CALLS;
    }
    for (const std::vector<Task>& group : {AiCpuTasks(), FusionTasks(), LibraryTasks()}) {
        for (const Task& task : group) {
            sql += TaskSql(task);
        }
    }
    return sql + RuntimeCalls();
}

ProfilerDbBuilder KernelDatabase(const ProfilerDbBuilder::SchemaOptions& options, std::initializer_list<int> devices)
{
    ProfilerDbBuilder builder;
    builder.Schema(options).Sql(KernelRows()).Sql(Devices(devices));
    return builder;
}

ProfilerDbBuilder AdvisorDatabase(const ProfilerDbBuilder::SchemaOptions& options)
{
    ProfilerDbBuilder builder;
    builder.Schema(options).Sql(AdvisorRows(options.omittedTables.count("PYTORCH_API") == 0)).Sql(Devices({0, 1}));
    return builder;
}

}  // namespace Vorn::Test::ProfilerKernelFixture
