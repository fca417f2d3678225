// "operator/details" over the WebSocket on an imported profiler database whose COMPUTE_TASK_INFO
// has no key of its own (a task id can name two kernel rows, a task row can be written twice):
// every page, order, filter and repeat as the plain page statement gives it, the statement run
// here on the file with its page bound as the oracle.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "tests/support/BackendSession.h"
#include "tests/support/ImportRoad.h"
#include "tests/support/OperatorDbFixture.h"
#include "tests/support/OperatorSession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using OperatorDbTest::Kernel;
using OperatorDbTest::OperatorRows;
using Vorn::Test::DeviceZeroRank;
using Vorn::Test::OperatorSession;

struct Filter {
    std::string column;
    std::string value;
};

struct Query {
    int64_t topK = -1;
    std::string orderBy;
    std::string order;
    std::vector<Filter> filters;
};

// Task ids as the generator writes them (integers), with a number that is not one, or with a text too.
enum class TaskIds { INTEGERS, NUMBERS, TEXTS };

std::string OddTaskIds(TaskIds taskIds, const std::string& table)
{
    std::string sql;
    if (taskIds != TaskIds::INTEGERS) {
        sql += "UPDATE " + table + " SET globalTaskId = 6.5 WHERE globalTaskId = 6;";
    }
    if (taskIds == TaskIds::TEXTS) {
        sql += "UPDATE " + table + " SET globalTaskId = 'x9' WHERE globalTaskId = 9;";
    }
    return sql;
}

// Kernels of equal durations, equal names, start 0 ("NA"), a NULL wait and a NULL duration, a
// kernel without counters, a kernel of device 1; then the kernel table without its key, task 2
// holding a second kernel row named "Alpha" (an earlier string id than its first row's "Add"),
// task 1 a second row that differs from its first only in an earlier input shape id ("Alpha"'s,
// before "8,16"'s), task 6 a second row (the import gives it a wait of its own), task 4's kernel
// row written twice and task 5's task row written twice. Task 6's id is 6.5 in every table from
// TaskIds::NUMBERS on; with TaskIds::TEXTS task 9's is the text 'x9' and task 7's type id a text
// that no string id matches.
std::string KeylessRows(bool withCounters, TaskIds taskIds)
{
    OperatorRows rows;
    const int64_t alpha = rows.Id("Alpha");
    int ratio = 0;
    const auto kernel = [&](const std::string& name, const std::string& type, const std::string& core, int device,
                            int64_t start, int64_t duration, const std::string& wait, bool counters = true) {
        Kernel added{name, type, core, "8,16", device, start, duration, wait};
        if (withCounters && counters) {
            added.pmu = {{"aicore_time", std::to_string(duration / 2)}, {"mac ratio", "0." + std::to_string(++ratio)}};
        }
        rows.Add(added);
    };
    kernel("Add", "Add", "AI_CORE", 0, 2000000, 5000, "2500");
    kernel("Add", "Add", "AI_CORE", 0, 3000000, 5000, "0");
    kernel("Conv", "Conv2D", "AI_CORE", 0, 0, 9000, "NULL");
    kernel("Mul", "Mul", "AI_VECTOR_CORE", 0, 4000000, 5000, "0");
    kernel("Relu", "Relu", "AI_VECTOR_CORE", 0, 5000000, 1000, "0");
    kernel("Cast", "Cast", "AI_CORE", 0, 6000000, 9000, "100");
    kernel("Add", "Add", "AI_CORE", 0, 7000000, 1000, "0", false);
    kernel("Add", "Add", "AI_CORE", 1, 2000000, 7000, "0");
    kernel("Gelu", "Gelu", "AI_CORE", 0, 8000000, 5000, "0");
    return rows.Sql() +
           "CREATE TABLE KEYLESS AS SELECT * FROM COMPUTE_TASK_INFO ORDER BY rowid; DROP TABLE COMPUTE_TASK_INFO; "
           "ALTER TABLE KEYLESS RENAME TO COMPUTE_TASK_INFO;"
           "INSERT INTO COMPUTE_TASK_INFO SELECT * FROM COMPUTE_TASK_INFO WHERE globalTaskId = 2;"
           "UPDATE COMPUTE_TASK_INFO SET name = " +
           std::to_string(alpha) +
           " WHERE rowid = (SELECT MAX(rowid) FROM COMPUTE_TASK_INFO);"
           "INSERT INTO COMPUTE_TASK_INFO SELECT * FROM COMPUTE_TASK_INFO WHERE globalTaskId = 1;"
           "UPDATE COMPUTE_TASK_INFO SET inputShapes = " +
           std::to_string(alpha) +
           " WHERE rowid = (SELECT MAX(rowid) FROM COMPUTE_TASK_INFO);"
           "INSERT INTO COMPUTE_TASK_INFO SELECT * FROM COMPUTE_TASK_INFO WHERE globalTaskId = 6;"
           "INSERT INTO COMPUTE_TASK_INFO SELECT * FROM COMPUTE_TASK_INFO WHERE globalTaskId = 4;"
           "INSERT INTO TASK(startNs, endNs, deviceId, connectionId, globalTaskId, streamId, taskId) SELECT startNs + "
           "500000, endNs + 500000, deviceId, connectionId, globalTaskId, streamId, taskId FROM TASK WHERE "
           "globalTaskId = 5;"
           "UPDATE TASK SET endNs = NULL WHERE globalTaskId = 7;" +
           OddTaskIds(taskIds, "TASK") + OddTaskIds(taskIds, "COMPUTE_TASK_INFO") +
           OddTaskIds(taskIds, "TASK_PMU_INFO") +
           (taskIds == TaskIds::TEXTS ? "UPDATE COMPUTE_TASK_INFO SET opType = 'x7' WHERE globalTaskId = 7;" : "");
}

const char* const OPTIONAL_STRINGS[][3] = {
    {"inputShape", "inputShapes", "INPUTSHAPES"},       {"inputType", "inputDataTypes", "INPUTDATATYPES"},
    {"inputFormat", "inputFormats", "INPUTFORMATS"},    {"outputShape", "outputShapes", "OUTPUTSHAPES"},
    {"outputType", "outputDataTypes", "OUTPUTDATATYPES"}, {"outputFormat", "outputFormats", "OUTPUTFORMATS"},
};

// The kernels of a device with their strings and counters (grouped by task for every kernel),
// as the detail statements read them.
std::string KernelSource(const std::set<std::string>& counters, const std::string& device, const std::string& wait,
                         const std::string& outerDevice)
{
    std::string outerCounters;
    std::string innerCounters;
    std::string grouped;
    for (const std::string& name : counters) {
        outerCounters += ",\"" + name + "\"";
        innerCounters += ",PMU.\"" + name + "\"";
        grouped += ", MAX(CASE WHEN s.value = '" + name + "' THEN i.value END) AS \"" + name + "\"";
    }
    std::string optionalColumns;
    std::string optionalJoins;
    for (const auto& string : OPTIONAL_STRINGS) {
        optionalColumns += std::string(", ") + string[2] + ".value AS " + string[0];
        optionalJoins += std::string("LEFT JOIN STRING_IDS AS ") + string[2] + " ON " + string[2] +
                         ".id = COMPUTE_TASK_INFO." + string[1] + " ";
    }
    std::string sql =
        "SELECT " + outerDevice +
        ", step_id, name, type, accCore, CASE WHEN startTime == 0 THEN 'NA' ELSE  ROUND((startTime - "
        "?) / (1000.0 * 1000.0), 2) END AS startTime, duration, waitTime, blockNum, inputShape, inputType, "
        "inputFormat, outputShape, outputType, outputFormat" +
        outerCounters + " FROM (SELECT " + device +
        ", streamId as step_id, NAME.value AS name, OPTYPE.value AS type, TASKTYPE.value AS "
        "accCore, startNs as startTime, ROUND((endNs - startNs)/1000.0, 3) as duration, " + wait +
        " as waitTime, COMPUTE_TASK_INFO.blockNum AS blockNum" +
        optionalColumns + innerCounters +
        " FROM COMPUTE_TASK_INFO JOIN TASK ON COMPUTE_TASK_INFO.globalTaskId = TASK.globalTaskId JOIN STRING_IDS AS "
        "NAME ON NAME.id = COMPUTE_TASK_INFO.name JOIN STRING_IDS AS OPTYPE ON OPTYPE.id = COMPUTE_TASK_INFO.opType "
        "JOIN STRING_IDS AS TASKTYPE ON TASKTYPE.id = COMPUTE_TASK_INFO.taskType " +
        optionalJoins;
    if (!counters.empty()) {
        sql += " LEFT JOIN ( SELECT i.globalTaskId " + grouped +
               " FROM TASK_PMU_INFO i  JOIN STRING_IDS s ON i.name = s.id  GROUP BY i.globalTaskId  ) AS PMU ON "
               "COMPUTE_TASK_INFO.globalTaskId = PMU.globalTaskId ";
    }
    return sql;
}

// The page statement as the detail view ran it on every page: the longest `topK` cut, filters
// and order on top, the page bound.
std::string PlainPageStatement(const std::set<std::string>& counters, const Query& query)
{
    std::string sql = KernelSource(counters, "deviceId", "ROUND(waitNs/1000.0, 3)", "deviceId") +
                      " WHERE TASK.deviceId = ? ORDER by duration DESC LIMIT ? ) subquery ";
    for (size_t i = 0; i < query.filters.size(); ++i) {
        sql += (i == 0 ? " WHERE " : " AND ") + query.filters[i].column + " LIKE ? ESCAPE '\\'";
    }
    if (!query.orderBy.empty()) {
        sql += " ORDER by " + query.orderBy + (query.order == "ascend" ? " ASC" : " DESC");
    }
    return sql + " LIMIT ? OFFSET ?";
}

// The more-info page statement of an operator type's kernels of one core, or of an operator
// name's of one input shape.
std::string PlainMoreInfoStatement(const std::set<std::string>& counters, const Query& query, bool byShape)
{
    std::string sql = KernelSource(counters, "deviceId as device_id", "ROUND((waitNs)/1000.0, 3)", "device_id") +
                      " WHERE TASK.deviceId = ? AND accCore = ? ORDER by duration DESC ) subquery  WHERE " +
                      (byShape ? "name = ? AND inputShape = ?" : "type = ?");
    for (const Filter& filter : query.filters) {
        sql += " AND \"" + filter.column + "\" LIKE ? ESCAPE '\\' ";
    }
    if (!query.orderBy.empty()) {
        sql += " ORDER by \"" + query.orderBy + "\" " + (query.order == "ascend" ? "ASC" : "DESC");
    }
    return sql + " LIMIT ? OFFSET ?";
}

// Rows of `sql` on the file with `values` bound, each "name|type|startTime|waitTime|inputShape|mac ratio"
// (without the wait for the more-info view, which shows it in its own form).
std::vector<std::string> OracleRows(const fs::path& path, const std::string& sql,
                                    const std::vector<std::variant<int64_t, std::string>>& values, bool withWait = true)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("the file does not open");
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("the oracle does not prepare: " + message);
    }
    int index = 0;
    for (const auto& value : values) {
        if (const auto* number = std::get_if<int64_t>(&value)) {
            sqlite3_bind_int64(statement, ++index, *number);
        } else {
            sqlite3_bind_text(statement, ++index, std::get<std::string>(value).c_str(), -1, SQLITE_TRANSIENT);
        }
    }
    const auto cell = [statement](int column) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return text == nullptr ? std::string() : std::string(text);
    };
    const int ratio = sqlite3_column_count(statement) - 1;
    std::vector<std::string> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The wait as the page shows it: three decimals.
        std::string wait = cell(7);
        if (sqlite3_column_type(statement, 7) != SQLITE_NULL) {
            std::array<char, 64> fixed{};
            std::snprintf(fixed.data(), fixed.size(), "%.3f", sqlite3_column_double(statement, 7));
            wait = fixed.data();
        }
        rows.push_back(cell(2) + "|" + cell(3) + "|" + cell(5) + "|" + (withWait ? wait + "|" : "") + cell(9) + "|" +
                       (ratio > 14 ? cell(ratio) : ""));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

std::string Request(const std::string& rank, const Query& query, int64_t current, int64_t pageSize)
{
    std::string params = R"({"rankId":")" + rank + R"(","group":"Operator","topK":)" + std::to_string(query.topK) +
                         R"(,"current":)" + std::to_string(current) + R"(,"pageSize":)" + std::to_string(pageSize);
    if (!query.orderBy.empty()) {
        params += R"(,"orderBy":")" + query.orderBy + R"(","order":")" + query.order + "\"";
    }
    std::string filters;
    for (const Filter& filter : query.filters) {
        filters += std::string(filters.empty() ? "" : ",") + R"("{\"columnName\":\")" + filter.column +
                   R"(\",\"value\":\")" + filter.value + R"(\"}")";
    }
    if (!filters.empty()) {
        params += R"(,"filters":[)" + filters + "]";
    }
    return params + "}";
}

// With counters or without, and the task ids.
class OperatorKeylessDetailsEndToEnd : public ::testing::TestWithParam<std::tuple<bool, TaskIds>> {
protected:
    // The rank of the keyless file (with counters and task ids as the parameter says) imported in
    // `session`.
    std::string ImportKeyless(OperatorSession& session)
    {
        const auto [withCounters, taskIds] = GetParam();
        path = Vorn::Test::BuildProfilerProject(data.Path(), "keyless", KeylessRows(withCounters, taskIds));
        counters = withCounters ? std::set<std::string>{"aicore_time", "mac ratio"} : std::set<std::string>{};
        return session.IsReady() ? DeviceZeroRank(session.Import("keyless", data.Path() / "keyless", 2)) : "";
    }

    fs::path path;
    std::set<std::string> counters;
    Vorn::Test::TempDir data{"pendrask-operator-keyless"};
};

// Each query's pages of three (and a page past the end) asked twice, then its first page
// again after the other queries, against the plain statement's pages of the same file; the
// file with counters has SQLite step the tasks first, the one without them the kernels first.
TEST_P(OperatorKeylessDetailsEndToEnd, PagesAreThePlainStatementsPages)
{
    OperatorSession session;
    const std::string rank = ImportKeyless(session);
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    const int64_t timeBase = 500;  // the sample's session start
    const std::vector<Query> queries = {
        {},
        {-1, "startTime", "ascend", {}},
        {-1, "startTime", "descend", {}},
        {-1, "duration", "ascend", {}},
        {-1, "name", "descend", {}},
        {-1, "type", "ascend", {}},
        {-1, "accCore", "descend", {}},
        {-1, "waitTime", "ascend", {}},
        {-1, "inputShape", "ascend", {}},
        {-1, "blockNum", "descend", {}},
        {3, "", "", {}},
        {4, "name", "ascend", {}},
        {0, "", "", {}},
        {-1, "duration", "descend", {{"name", "add"}}},
        {5, "startTime", "ascend", {{"accCore", "ai_core"}, {"type", "a"}}},
        {-1, "", "", {{"name", "none"}}},
    };
    const auto pages = [&](const Query& query, int64_t current, int64_t pageSize) {
        const auto page = session.Ask("operator/details", Request(rank, query, current, pageSize));
        std::vector<std::string> rows;
        EXPECT_TRUE(page.IsObject() && page["result"].GetBool()) << Vorn::Test::BackendSession::Text(page);
        if (!page.IsObject() || !page["result"].GetBool()) {
            return std::make_pair(int64_t{-1}, rows);
        }
        for (const auto& row : page["body"]["data"].GetArray()) {
            const auto& shown = row["compare"];
            rows.push_back(std::string(shown["name"].GetString()) + "|" + shown["type"].GetString() + "|" +
                           shown["startTime"].GetString() + "|" + shown["waitTime"].GetString() + "|" +
                           shown["inputShape"].GetString() + "|" +
                           (shown.HasMember("mac ratio") ? shown["mac ratio"].GetString() : ""));
        }
        return std::make_pair(static_cast<int64_t>(page["body"]["total"].GetInt64()), rows);
    };
    const auto plain = [&](const Query& query, int64_t current, int64_t pageSize) {
        std::vector<std::variant<int64_t, std::string>> values = {timeBase, int64_t{0}, query.topK};
        for (const Filter& filter : query.filters) {
            values.emplace_back("%" + filter.value + "%");
        }
        values.emplace_back(pageSize);
        values.emplace_back((current - 1) * pageSize);
        return OracleRows(path, PlainPageStatement(counters, query), values);
    };
    for (int ask = 0; ask < 2; ++ask) {
        for (const Query& query : queries) {
            const std::string name = Request(rank, query, 1, 3) + " ask " + std::to_string(ask);
            const std::vector<std::string> all = plain(query, 1, 1000);
            for (int64_t current = 1; current <= 5; ++current) {
                const auto [total, rows] = pages(query, current, 3);
                EXPECT_EQ(total, static_cast<int64_t>(all.size())) << name;
                EXPECT_EQ(rows, plain(query, current, 3)) << name << " page " << current;
            }
        }
    }
    // The file's rows include both kernels of tasks 1, 2 and 6, task 4's twice and task 5's two
    // task rows; where the tasks are stepped first, task 1's second kernel row comes first, by its
    // input shape id.
    const auto [withCounters, taskIds] = GetParam();
    const std::vector<std::string> everything = plain({}, 1, 1000);
    EXPECT_EQ(everything.size(), taskIds == TaskIds::TEXTS ? 12u : 13u);
    EXPECT_EQ(pages({}, 1, 1000).second, everything);
    EXPECT_EQ(std::count_if(everything.begin(), everything.end(),
                            [](const std::string& row) { return row.rfind("Alpha|", 0) == 0; }),
              1);
    const auto second = std::find_if(everything.begin(), everything.end(),
                                     [](const std::string& row) { return row.find("|Alpha|") != std::string::npos; });
    ASSERT_TRUE(second != everything.end() && second + 1 != everything.end());
    if (withCounters) {
        const auto nameTypeStart = [](const std::string& row) {
            return row.substr(0, row.find('|', row.find('|', row.find('|') + 1) + 1));
        };
        EXPECT_EQ(nameTypeStart(*(second + 1)), nameTypeStart(*second)) << *(second + 1);
        EXPECT_NE((second + 1)->find("|8,16|"), std::string::npos) << *(second + 1);
    }
    EXPECT_TRUE(session.LogLines("cannot be read narrow").empty()) << session.Server().ReadLog();
    // Only where the tasks are stepped first are the parts bounded by their task ids; a text id
    // sends them to the unbounded road.
    EXPECT_EQ(session.LogLines("do not bound the kernels").empty(), !(withCounters && taskIds == TaskIds::TEXTS))
        << session.Server().ReadLog();
}

// More-info pages of an operator type (both kernels of task 2 are "Add", task 4's are "Mul") or
// of an operator name and shape (task 1's second kernel has another shape) against the plain
// more-info statement, each order (ties in most) and filter, pages of two. Each is read narrow
// but for an order by a column the group holds to one value, where SQLite steps that string's
// table first to meet the order.
TEST_P(OperatorKeylessDetailsEndToEnd, MoreInfoPagesAreThePlainStatementsPages)
{
    OperatorSession session;
    const std::string rank = ImportKeyless(session);
    ASSERT_FALSE(rank.empty()) << session.Server().ReadLog();
    struct Case {
        std::string type;  // or the name, with a shape
        std::string core;
        Query query;
        std::string shape = {};
        bool narrow = true;
    };
    const std::vector<Case> cases = {
        {"Add", "AI_CORE", {}},
        {"Add", "AI_CORE", {-1, "duration", "ascend", {}}},
        {"Add", "AI_CORE", {-1, "duration", "descend", {}}},
        {"Add", "AI_CORE", {-1, "startTime", "descend", {}}},
        {"Add", "AI_CORE", {-1, "name", "ascend", {}}},
        {"Add", "AI_CORE", {-1, "type", "descend", {}}, "", false},
        {"Add", "AI_CORE", {-1, "accCore", "ascend", {}}, "", false},
        {"Add", "AI_CORE", {-1, "inputShape", "ascend", {}}},
        {"Add", "AI_CORE", {-1, "blockNum", "descend", {}}},
        {"Add", "AI_CORE", {-1, "waitTime", "ascend", {}}},
        {"Add", "AI_CORE", {-1, "waitTime", "descend", {{"name", "a"}}}},
        {"Add", "AI_CORE", {-1, "", "", {{"accCore", "core"}, {"name", "dd"}}}},
        {"Add", "AI_CORE", {-1, "startTime", "ascend", {{"type", "none"}}}},
        {"Mul", "AI_VECTOR_CORE", {-1, "startTime", "ascend", {}}},
        {"Add", "AI_VECTOR_CORE", {}},
        {"Add", "AI_CORE", {}, "8,16"},
        {"Add", "AI_CORE", {-1, "inputShape", "descend", {}}, "8,16", false},
        {"Add", "AI_CORE", {-1, "startTime", "ascend", {{"type", "add"}}}, "8,16"},
        {"Add", "AI_CORE", {}, "Alpha"},
    };
    const auto request = [&rank](const Case& c, int64_t current) {
        std::string params = Request(rank, c.query, current, 2);
        const std::string group = c.shape.empty()
                                      ? R"("group":"Operator Type","opType":")" + c.type
                                      : R"("group":"Input Shape","opName":")" + c.type + R"(","shape":")" + c.shape;
        params.replace(params.find(R"("group":"Operator")"), 18, group + R"(","accCore":")" + c.core + "\"");
        return params;
    };
    const auto plain = [&](const Case& c, int64_t current, int64_t pageSize) {
        std::vector<std::variant<int64_t, std::string>> values = {int64_t{500}, int64_t{0}, c.core, c.type};
        if (!c.shape.empty()) {
            values.emplace_back(c.shape);
        }
        for (const Filter& filter : c.query.filters) {
            values.emplace_back("%" + filter.value + "%");
        }
        values.emplace_back(pageSize);
        values.emplace_back((current - 1) * pageSize);
        return OracleRows(path, PlainMoreInfoStatement(counters, c.query, !c.shape.empty()), values, false);
    };
    int64_t rows = 0;
    for (const Case& c : cases) {
        const size_t sorted = session.LogLines("more-info rows cannot be read narrow").size();
        const int64_t total = static_cast<int64_t>(plain(c, 1, 1000).size());
        for (int64_t current = 1; current <= 3; ++current) {
            const std::string params = request(c, current);
            const auto page = session.Ask("operator/more_info", params);
            ASSERT_TRUE(page.IsObject() && page["result"].GetBool()) << params;
            std::vector<std::string> shown;
            for (const auto& row : page["body"]["data"].GetArray()) {
                shown.push_back(std::string(row["name"].GetString()) + "|" + row["type"].GetString() + "|" +
                                row["startTime"].GetString() + "|" + row["inputShape"].GetString() + "|" +
                                (row.HasMember("mac ratio") ? row["mac ratio"].GetString() : ""));
            }
            EXPECT_EQ(shown, plain(c, current, 2)) << params;
            EXPECT_EQ(page["body"]["total"].GetInt64(), total) << params;
            rows += static_cast<int64_t>(shown.size());
        }
        EXPECT_EQ(session.LogLines("more-info rows cannot be read narrow").size() == sorted, c.narrow)
            << request(c, 1);
    }
    EXPECT_GT(rows, 40);
}

std::string TaskIdsName(TaskIds taskIds)
{
    switch (taskIds) {
        case TaskIds::INTEGERS: return "IntegerTaskIds";
        case TaskIds::NUMBERS: return "NumberTaskIds";
        case TaskIds::TEXTS: return "TextTaskIds";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(CountersAndTaskIds, OperatorKeylessDetailsEndToEnd,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(TaskIds::INTEGERS, TaskIds::NUMBERS, TaskIds::TEXTS)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, TaskIds>>& info) {
                             return std::string(std::get<0>(info.param) ? "WithCounters" : "WithoutCounters") +
                                    TaskIdsName(std::get<1>(info.param));
                         });

}  // namespace
