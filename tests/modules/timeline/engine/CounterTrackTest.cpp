// Counter-lane definitions and the statements that list lanes and read their samples.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "database/SqliteStatement.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"
#include "modules/timeline/counter/CounterTrackSql.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vorn::Module::Timeline;

// Returned by value, so a test gets its own copy and can change it without touching another test.
// The lookups by meta type in the tests below rely on one call of the registration function having
// filled it.
CounterTrackRegistry DeviceRegistry()
{
    CounterTrackRegistry registry;
    RegisterCounterTrackDefinitions(registry);
    return registry;
}

// Kept apart from the device registry so that each half can be checked alone: host lanes go into
// hostDefinitions, which hold one entry per meta type, while a device meta type may carry several
// definitions.
CounterTrackRegistry HostRegistry()
{
    CounterTrackRegistry registry;
    BuildCpuUsageCounterTrack(registry);
    return registry;
}

// The search restarts one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa". The tests pass "?", which makes the result the number of values a
// statement needs bound. `part` must not be empty, since an empty string matches at every
// position.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(CounterTrackDefinitionsTest, NinetySevenDeviceDefinitionsInRegistrationOrder)
{
    const CounterTrackRegistry registry = DeviceRegistry();
    EXPECT_EQ(registry.metricDefinitions.size(), 97U);
    EXPECT_TRUE(registry.hostDefinitions.empty());
    // Definitions expected per meta type. The counts add up to 97, so together with the size check
    // above they also rule out a definition under a key that is not listed here.
    const std::map<int32_t, size_t> counts{{19, 1}, {9, 4},   {8, 2},   {10, 2},  {11, 2}, {6, 1},
                                           {7, 2},  {18, 3},  {15, 14}, {16, 14}, {17, 19}, {14, 21},
                                           {12, 2}, {13, 1},  {34, 8},  {35, 1}};
    for (const auto& [metaType, count] : counts) {
        EXPECT_EQ(registry.metricDefinitions.count(metaType), count) << metaType;
    }
    // The table name has to be the one that MetaTypeNames holds for the same key. `at` throws for
    // a key without a name, which fails the test as well.
    for (const auto& [metaType, definition] : registry.metricDefinitions) {
        EXPECT_EQ(definition.tableName, Vorn::Protocol::MetaTypeNames.at(metaType));
    }
    std::vector<std::string> nicColumns;
    // Entries with equal keys are walked in the order they were registered, so front() and back()
    // below pin the first and last registration. Reordering the registrations changes these
    // results even when the set of definitions stays the same.
    for (auto [entry, last] = registry.metricDefinitions.equal_range(15); entry != last; ++entry) {
        nicColumns.push_back(entry->second.valueColumn);
        EXPECT_EQ(entry->second.nameTemplate, entry->second.valueColumn);
    }
    EXPECT_EQ(nicColumns.front(), "bandwidth");
    EXPECT_EQ(nicColumns.back(), "funcId");
    std::vector<std::string> sioTemplates;
    for (auto [entry, last] = registry.metricDefinitions.equal_range(34); entry != last; ++entry) {
        // Column and template are joined into one string so that a single comparison catches a
        // label paired with the wrong column, such as rxDat with snp_tx.
        sioTemplates.push_back(entry->second.valueColumn + " " + entry->second.nameTemplate);
    }
    EXPECT_EQ(sioTemplates.front(), "rxDat dat_rx/{name:s}");
    EXPECT_EQ(sioTemplates.back(), "txSnp snp_tx/{name:s}");
    // With one definition under 35, find has no choice among equals. Its value column is empty and
    // its types hold two labels separated by a comma, because a UB sample carries two values in
    // one args object.
    const CounterTrackDefinition& ub = registry.metricDefinitions.find(35)->second;
    EXPECT_EQ(ub, (CounterTrackDefinition{"UB", "UB", "", "UB Port{portId:03d}",
                                          "Rx Bandwidth(Byte/s),Tx Bandwidth(Byte/s)"}));
    std::vector<std::string> pcie;
    for (auto [entry, last] = registry.metricDefinitions.equal_range(14); entry != last; ++entry) {
        pcie.push_back(entry->second.nameTemplate + " " + entry->second.types);
    }
    // Index 20 is the last of the 21 entries. The two checks also show that the unit belongs to
    // the definition and not to the table: bandwidth columns and latency columns sit under the
    // same meta type.
    EXPECT_EQ(pcie[3], "PCIE/rxPostMin Bandwidth(Byte/s)");
    EXPECT_EQ(pcie[20], "PCIE/txNonpostLatencyAvg Time(ns)");

    EXPECT_EQ(registry.GetCounterTableName(12), "PLOVEX");
    EXPECT_EQ(registry.GetCounterGroupName(10), "Stars Soc");
    EXPECT_EQ(registry.GetCounterGroupName(16), "RoCE");
    // A key without device definitions yields an empty name and does not throw. 20 is a host key,
    // so the device lookups answer nothing for it, just as for the unknown 5.
    EXPECT_EQ(registry.GetCounterGroupName(5), "");
    EXPECT_EQ(registry.GetCounterGroupName(20), "");
    EXPECT_EQ(registry.GetCounterTableName(20), "");
}

// The size of five, the first key 20 and the keys read below describe one definition per meta
// type. The size is asserted first because the `at` calls that follow throw on a missing key.
TEST(CounterTrackDefinitionsTest, FiveHostDefinitionsKeyedByMetaType)
{
    CounterTrackRegistry registry = HostRegistry();
    ASSERT_EQ(registry.hostDefinitions.size(), 5U);
    EXPECT_EQ(registry.hostDefinitions.begin()->first, 20);
    EXPECT_EQ(registry.hostDefinitions.at(20),
              (CounterTrackDefinition{"CPU Usage", "CPU_USAGE", "usage", "CPU {cpuId}", "Usage(%)"}));
    EXPECT_EQ(registry.hostDefinitions.at(21).types, "Frequency(KHz)");
    EXPECT_EQ(registry.hostDefinitions.at(23).groupName, "Memory Usage");
    EXPECT_EQ(registry.hostDefinitions.at(24).groupName, "Network Usage");
    // The altered group name works as a probe: if the second build overwrote the entry, it would
    // read "CPU Usage" again.
    registry.hostDefinitions.at(20).groupName = "changed";
    BuildCpuUsageCounterTrack(registry);  // an existing entry stays
    EXPECT_EQ(registry.hostDefinitions.at(20).groupName, "changed");
}

// Literal text becomes a quoted SQL string, a plain field becomes its column, `:03d` becomes a
// printf call and `:s` becomes the value of a joined STRING_IDS row. The joins are numbered in
// order of appearance: in "{coreType:s} Core {coreId}/{x:s}" coreType is id0 and x is id1. A
// template that starts or ends with a field leaves an empty literal '' on that side.
TEST(CounterTrackSqlTest, TemplatesRenderAsSqlExpressions)
{
    struct Case {
        std::string nameTemplate;
        std::string sql;
        std::vector<std::string> stringFields;
    };
    const std::vector<Case> cases{
        {"CPU {cpuId}", "'CPU ' || cpuId || ''", {}},
        {"UB Port{portId:03d}", "'UB Port' || printf('%03d', portId) || ''", {}},
        {"HBM {hbmId} {type:s}/Bandwidth", "'HBM ' || hbmId || ' ' || id0.value || '/Bandwidth'", {"type"}},
        {"{coreType:s} Core {coreId}/{x:s}", "'' || id0.value || ' Core ' || coreId || '/' || id1.value || ''",
         {"coreType", "x"}},
        {"AI Core Freq", "'AI Core Freq'", {}},
    };
    for (const Case& testCase : cases) {
        // The renderer reports its string fields through this list, and their order must match the
        // id0, id1 numbering because the statement builders join on it. A new list per case keeps
        // earlier fields out of the comparison.
        std::vector<std::string> fields;
        EXPECT_EQ(RenderCounterNameTemplateSql(testCase.nameTemplate, fields), testCase.sql);
        EXPECT_EQ(fields, testCase.stringFields) << testCase.nameTemplate;
    }
}

// Whole statements are compared, so a changed blank or clause order fails here. The order of the
// placeholders matters most, since callers bind values by position and a swapped pair would still
// prepare.
TEST(CounterTrackSqlTest, TheWorkedStatementTexts)
{
    const CounterTrackRegistry devices = DeviceRegistry();
    // The string field `type` brings in one join, HBM.type = id0.id, and the name is built from
    // the joined value. DISTINCT reduces the many samples of a lane to one row.
    EXPECT_EQ(BuildCounterTrackListSql(devices, 6, false),
              "SELECT DISTINCT 'HBM ' || hbmId || ' ' || id0.value || '/Bandwidth' AS name, 'Bandwidth(Byte/s)' AS "
              "types FROM HBM INNER JOIN STRING_IDS AS id0 ON HBM.type = id0.id WHERE deviceId = ?;");
    // Two definitions give two SELECTs joined by UNION ALL, and each has its own deviceId
    // placeholder. The caller therefore binds the same device twice.
    EXPECT_EQ(BuildCounterTrackListSql(devices, 8, false),
              "SELECT DISTINCT 'Read' AS name, 'Bandwidth(Byte/s)' AS types FROM DDR WHERE deviceId = ? UNION ALL "
              "SELECT DISTINCT 'Write' AS name, 'Bandwidth(Byte/s)' AS types FROM DDR WHERE deviceId = ?;");
    // With the die flag set, the name depends on the row. A dieId of NULL or -1 gives "AI Core
    // Freq", while a dieId of 1 gives "AI Core Freq Die 1".
    EXPECT_EQ(BuildCounterTrackListSql(devices, 19, true),
              "SELECT DISTINCT CASE WHEN COALESCE(AICORE_FREQ.dieId, -1) = -1 THEN 'AI Core Freq' ELSE 'AI Core Freq "
              "Die ' || AICORE_FREQ.dieId END AS name, 'Frequency(Mhz)' AS types FROM AICORE_FREQ WHERE deviceId = ?;");
    // Values are bound in this order: time offset, lane name, window start, window end, device.
    // The window is compared with startTime, which SQLite lets the WHERE clause use as an alias,
    // so its bounds are in time after the offset is subtracted.
    EXPECT_EQ(BuildCounterFreqValuesSql(devices, 6, "HBM 0 read/Bandwidth"),
              "SELECT timestampNs - ? AS startTime, '{\"Bandwidth(Byte/s)\":' || bandwidth || '}' AS args FROM HBM "
              "INNER JOIN STRING_IDS AS id0 ON HBM.type = id0.id WHERE 'HBM ' || hbmId || ' ' || id0.value || "
              "'/Bandwidth' = ? AND startTime >= ? AND startTime <= ? AND deviceId = ? ORDER BY startTime ASC;");
    const CounterTrackRegistry hosts = HostRegistry();
    // Host tables are read without a device filter, which leaves four placeholders: offset, lane
    // name, window start and window end.
    EXPECT_EQ(BuildCounterValuesSql(hosts, 20),
              "SELECT timestampNs - ? AS startTime, '{\"Usage(%)\":' || usage || '}' AS args FROM CPU_USAGE WHERE "
              "'CPU ' || cpuId || '' = ? AND startTime >= ? AND startTime <= ? ORDER BY startTime ASC;");
    EXPECT_EQ(BuildCounterTrackNamesSql(hosts, 22),
              "SELECT DISTINCT 'Disk Usage' AS name, 'Usage(%)' AS types FROM HOST_DISK_USAGE;");

    // A device listing for a meta type without definitions is the bare terminator, not an error.
    // The host builders further down throw out_of_range for an unknown key.
    EXPECT_EQ(BuildCounterTrackListSql(devices, 5, false), ";");
    EXPECT_EQ(CountOf(BuildCounterTrackListSql(devices, 8, false), "?"), 2U);
    // One placeholder per definition, so the number of values to bind grows with the
    // registrations: 21 for meta type 14.
    EXPECT_EQ(CountOf(BuildCounterTrackListSql(devices, 14, false), "?"), 21U);
    // In a QOS name the die goes in the middle, before "/Bandwidth", unlike the frequency lane
    // where it is appended. An event hbm_event with die 1 becomes "hbm_event/Die 1/Bandwidth", and
    // without a die it becomes "hbm_event/Bandwidth".
    EXPECT_EQ(BuildCounterTrackListSql(devices, 13, true),
              "SELECT DISTINCT CASE WHEN COALESCE(QOS.dieId, -1) = -1 THEN '' || id0.value || '/Bandwidth' ELSE "
              "id0.value || '/Die ' || QOS.dieId || '/Bandwidth' END AS name, 'Bandwidth(Byte/s)' AS types FROM QOS "
              "INNER JOIN STRING_IDS AS id0 ON QOS.eventName = id0.id WHERE deviceId = ?;");
    EXPECT_THROW(BuildCounterValuesSql(devices, 20), std::out_of_range);
    EXPECT_THROW(BuildCounterTrackNamesSql(hosts, 6), std::out_of_range);
}

// The lane name a listing produced must lead back to the column it came from. For most tables the
// label after the "/" decides, so "Accelerator 3/readBwLevel" reads readBwLevel. A label that
// matches no definition gives an empty statement, which is how a caller can tell that there is
// nothing to run.
TEST(CounterTrackSqlTest, TheLaneNameChoosesTheDefinition)
{
    const CounterTrackRegistry registry = DeviceRegistry();
    struct Case {
        int32_t metaType;
        std::string laneName;
        std::string expectedPart;  // empty: no definition serves the lane
    };
    // The die lanes change the WHERE expression as well as the column: "hbm/Die 1/Bandwidth" is
    // compared with the name that includes the die, "hbm/Bandwidth" with the plain one. The two
    // must stay in step with the CASE branches of the listing.
    const std::vector<Case> cases{
        {9, "Accelerator 3/readBwLevel", "' || readBwLevel || '"},
        {10, "L2 Buffer Bw Level", "' || l2BufferBwLevel || '"},
        {8, "read", "' || read || '"},
        {8, "READ", ""},                                            // labels are case-sensitive
        {6, "HBM 0 read/Throughput", ""},
        {34, "dat_rx/x/y", "' || rxDat || '"},                     // SIO: the part before the first "/"
        {14, "PCIE/txNonpostLatencyAvg", "{\"Time(ns)\":' || txNonpostLatencyAvg || '}'"},
        {19, "AI Core Freq", "WHERE 'AI Core Freq' = ?"},
        {19, "AI Core Freq Die 1", "WHERE 'AI Core Freq Die ' || AICORE_FREQ.dieId = ?"},
        {19, "AI Core Freq Die ", "WHERE 'AI Core Freq Die ' || AICORE_FREQ.dieId = ?"},
        {19, "AI Core Freq Die", ""},                              // no trailing blank: no die lane
        {18, "AI Core 3/Total Cycle", "' || totalCycle || '"},
        {13, "hbm/Die 1/Bandwidth", "WHERE id0.value || '/Die ' || QOS.dieId || '/Bandwidth' = ?"},
        {13, "hbm/Bandwidth", "WHERE '' || id0.value || '/Bandwidth' = ?"},
        {35, "anything", "rxUdmaBind"},                            // UB: its one definition
        {5, "Read", ""},
    };
    for (const Case& testCase : cases) {
        const std::string sql = BuildCounterFreqValuesSql(registry, testCase.metaType, testCase.laneName);
        // The empty case needs its own exact comparison, because searching for an empty string
        // succeeds in any text and would hide a statement that should not exist.
        if (testCase.expectedPart.empty()) {
            EXPECT_EQ(sql, "") << testCase.laneName;
        } else {
            EXPECT_NE(sql.find(testCase.expectedPart), std::string::npos) << testCase.laneName << ": " << sql;
        }
    }
}

// The chosen column and the definition are separate results. A label without a mapping is passed
// through as the column, so "READ" stays "READ" and finds no definition. The mapping does not need
// a registry entry: meta type 5 turns "Read" into "read" although it has no definitions.
TEST(CounterTrackSqlTest, TheDisplayNameChoosesTheColumnAndItsDefinition)
{
    const CounterTrackRegistry registry = DeviceRegistry();
    struct Case {
        int32_t metaType;
        std::string displayName;
        std::string column;
        std::string definitionTemplate;  // empty: no definition serves the lane
        bool isDieTrack;
    };
    // The die flag is limited to AICORE_FREQ: "hbm/Die 1/Bandwidth" names a die too, yet its flag
    // stays false. For "UB Port007" the column is only the name passed through, and the definition
    // is found because UB does not match by column.
    const std::vector<Case> cases{
        {19, "AI Core Freq", "freq", "AI Core Freq", false},
        {19, "AI Core Freq Die 12", "freq", "AI Core Freq", true},
        {19, "AI Core Freq Die ", "freq", "AI Core Freq", true},            // only the prefix
        {19, "AI Core Freq Die", "AI Core Freq Die", "", false},           // without the blank
        {19, "AI Core Freq Die 1", "freq", "AI Core Freq", true},
        {18, "AI Core Freq Die 1", "AI Core Freq Die 1", "", false},       // the die rule is AICORE_FREQ's
        {34, "dat_rx/link/3", "rxDat", "dat_rx/{name:s}", false},         // SIO: before the first "/"
        {34, "snp_tx/a/b/c", "txSnp", "snp_tx/{name:s}", false},
        {34, "x/snp_tx", "x", "", false},
        {8, "Read", "read", "Read", false},
        {8, "read", "read", "Read", false},                                // no key, but the column itself
        {8, "READ", "READ", "", false},                                    // case-sensitive
        {6, "HBM 0 read/Bandwidth", "bandwidth", "HBM {hbmId} {type:s}/Bandwidth", false},
        {7, "LLC 1 read/Hit Rate", "hitRate", "LLC {llcId} {mode:s}/Hit Rate", false},
        {18, "AI Core 3/Total Cycle", "totalCycle", "{coreType:s} Core {coreId}/Total Cycle", false},
        {18, "Total Cycle", "totalCycle", "{coreType:s} Core {coreId}/Total Cycle", false},
        {10, "Mata Bw Level", "mataBwLevel", "Mata Bw Level", false},
        {14, "PCIE/txPostMin", "txPostMin", "PCIE/txPostMin", false},
        {13, "hbm/Die 1/Bandwidth", "bandwidth", "{eventName:s}/Bandwidth", false},
        {35, "UB Port007", "UB Port007", "UB Port{portId:03d}", false},    // UB: its first definition
        {5, "Read", "read", "", false},                                    // no definitions at all
    };
    for (const Case& testCase : cases) {
        const CounterValueChoice choice = ChooseCounterValueColumn(registry, testCase.metaType, testCase.displayName);
        EXPECT_EQ(choice.valueColumn, testCase.column) << testCase.displayName;
        EXPECT_EQ(choice.isAiCoreDieTrack, testCase.isDieTrack) << testCase.displayName;
        // Asserted so that a mismatch ends the test here. The check below then reads the template
        // just for the lanes that have a definition.
        ASSERT_EQ(choice.definition.has_value(), !testCase.definitionTemplate.empty()) << testCase.displayName;
        if (choice.definition) {
            EXPECT_EQ(choice.definition->nameTemplate, testCase.definitionTemplate) << testCase.displayName;
        }
    }

    // Of several UB definitions the first serves every lane; the SQL takes its columns.
    CounterTrackRegistry twoUb;
    // The second definition matches the requested name "rxUdmaBind" exactly, in both column and
    // template. A choice by name would return types "b", so getting "a" shows that the first
    // registration wins.
    twoUb.metricDefinitions.emplace(35, CounterTrackDefinition{"UB", "UB", "", "UB Port{portId:03d}", "a"});
    twoUb.metricDefinitions.emplace(35, CounterTrackDefinition{"UB", "UB", "rxUdmaBind", "rxUdmaBind", "b"});
    const CounterValueChoice ub = ChooseCounterValueColumn(twoUb, 35, "rxUdmaBind");
    ASSERT_TRUE(ub.definition.has_value());
    EXPECT_EQ(ub.definition->types, "a");
    // The printf expression comes from the template of the first definition, which ties the
    // statement builder to the same choice as ChooseCounterValueColumn.
    EXPECT_NE(BuildCounterFreqValuesSql(twoUb, 35, "rxUdmaBind").find("printf('%03d', portId)"), std::string::npos);
}

// ---- Against a profiler database ----

const char* METRIC_ROWS_SQL = R"(
INSERT INTO STRING_IDS(id, value) VALUES (60, 'read'), (61, 'hbm_event'), (62, 'x/y');
INSERT INTO AICORE_FREQ(timestampNs, deviceId, freq, dieId) VALUES
  (1100, 0, 1500, 1), (1200, 0, 1600, 1), (1150, 0, 1400, -1), (1300, 1, 1000, 1);
INSERT INTO HBM(timestampNs, deviceId, hbmId, type, bandwidth) VALUES
  (1100, 0, 0, 60, 10.5), (1200, 0, 1, 60, 11), (1300, 1, 0, 60, 12);
INSERT INTO QOS(timestampNs, deviceId, eventName, bandwidth, dieId) VALUES (1100, 0, 61, 5, 1), (1200, 0, 61, 6, NULL);
INSERT INTO UB(timestampNs, deviceId, portId, rxUdmaBind, txUdmaBind) VALUES (1100, 0, 7, 1, 2), (1200, 0, 8, 3, 4);
INSERT INTO SIO(timestampNs, deviceId, name, rxDat, txDat) VALUES (1100, 0, 62, 5, 6);
INSERT INTO PCIE(timestampNs, deviceId, txNonpostLatencyAvg) VALUES (1100, 0, 42), (1200, 1, 43);
INSERT INTO CPU_USAGE(timestampNs, cpuId, usage) VALUES (1100, 3, 12.5), (1200, 4, 13);
)";

// A new database is built on disk for every test and opened through plain SQLite, so the generated
// statements run against real tables. Run executes a statement, and LaneNames and Samples build
// the listing and the sample query and pass them to it.
class CounterStatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = (folder / "rank.db").string();
        // The schema has to exist before any rows go in, and the metric rows come last, on top of
        // the builder's sample rows.
        Vorn::Test::ProfilerDbBuilder().Schema().SampleRows().Sql(METRIC_ROWS_SQL).Build(path);
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    }

    // sqlite3_close refuses to close while prepared statements are open. Statements here are local
    // to Run, so none outlives the test body, and the connection is closed before the fixture's
    // members, including the folder, are destroyed.
    void TearDown() override { sqlite3_close(connection); }

    // A value bound as text, or as an integer when it holds one.
    using Bound = std::variant<std::string, int64_t>;

    // Runs the statement with `values` bound in order and returns the two named columns of
    // each row; fails the test when it does not prepare.
    std::vector<std::pair<std::string, std::string>> Run(const std::string& sql, const std::vector<Bound>& values,
                                                         const char* first, const char* second)
    {
        Vorn::Module::SqliteStatement statement(connection);
        // EXPECT is used because the fatal ASSERT macros need a function returning void. The
        // statement text and SQLite's message go into the failure, since the callers pass
        // generated SQL.
        EXPECT_TRUE(statement.Prepare(sql)) << sql << "\n" << statement.GetErrorMessage();
        for (const Bound& value : values) {
            // One index is taken per value, whatever its type, so the position in `values` is the
            // position of the placeholder.
            const int32_t index = statement.TakeNextParamIndex();
            if (const auto* text = std::get_if<std::string>(&value)) {
                statement.BindText(index, *text);
            } else {
                statement.BindInt64(index, std::get<int64_t>(value));
            }
        }
        std::vector<std::pair<std::string, std::string>> rows;
        const auto resultSet = statement.ExecuteQuery();
        if (resultSet == nullptr) {
            ADD_FAILURE() << sql;
            return rows;
        }
        // Columns are read by alias, which is why the listing has to name its columns name and
        // types, and the sample query startTime and args.
        while (resultSet->Next()) {
            rows.emplace_back(resultSet->GetStringByName(first), resultSet->GetStringByName(second));
        }
        return rows;
    }

    std::set<std::string> LaneNames(int32_t metaType, bool hasDieId, const std::string& deviceId)
    {
        const std::string sql = BuildCounterTrackListSql(registry, metaType, hasDieId);
        std::set<std::string> names;
        // The device is repeated once per placeholder, because each SELECT of the union filters on
        // its own: 1 copy for HBM, 2 for DDR, 21 for PCIE. The set then drops duplicates and makes
        // the result independent of row order.
        for (const auto& [name, types] : Run(sql, std::vector<Bound>(CountOf(sql, "?"), deviceId), "name", "types")) {
            names.insert(name);
        }
        return names;
    }

    // offset 100, window [0, 5000] in offset time, device 0
    std::vector<std::pair<std::string, std::string>> Samples(int32_t metaType, const std::string& lane)
    {
        // The bound values follow the placeholder order of the sample query. With offset 100, a
        // row stored at 1100 comes back with startTime 1000.
        return Run(BuildCounterFreqValuesSql(registry, metaType, lane), {int64_t{100}, lane, int64_t{0}, int64_t{5000},
                   std::string("0")}, "startTime", "args");
    }

    Vorn::Test::TempDir folder{"pendrask-counters"};
    // Null until SetUp opens the file. Closing a null connection is a no-op in SQLite.
    sqlite3* connection = nullptr;
    CounterTrackRegistry registry = DeviceRegistry();
};

// The rows are not inspected: the failures come from inside Run when a table or column named by a
// definition is absent from the schema. The list holds the 16 device meta types, so a new one must
// be added here to be covered.
TEST_F(CounterStatementTest, EveryDeviceListingPreparesOnTheProfilersTables)
{
    for (const int32_t metaType : {19, 9, 8, 10, 11, 6, 7, 18, 15, 16, 17, 14, 12, 13, 34, 35}) {
        // Only 19 and 13 are listed with the die flag, as their definitions are the ones with a
        // die form of the name.
        const std::string sql = BuildCounterTrackListSql(registry, metaType, metaType == 19 || metaType == 13);
        Run(sql, std::vector<Bound>(CountOf(sql, "?"), std::string("0")), "name", "types");
    }
    const CounterTrackRegistry hosts = HostRegistry();
    for (int32_t metaType = 20; metaType <= 24; ++metaType) {
        Run(BuildCounterTrackNamesSql(hosts, metaType), {}, "name", "types");
        // The host statement takes four values. The lane name "x" is a placeholder, as preparing
        // and running the statement is all that matters here.
        Run(BuildCounterValuesSql(hosts, metaType), {int64_t{0}, std::string("x"), int64_t{0}, int64_t{1}}, "startTime",
            "args");
    }
}

TEST_F(CounterStatementTest, LanesListAndReadTheirOwnRows)
{
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // Device 0 has samples on HBM 0 and HBM 1. The row at 1300 belongs to device 1, so the first
    // lane returns just the sample at 1100, shifted to 1000.
    EXPECT_EQ(LaneNames(6, false, "0"), (std::set<std::string>{"HBM 0 read/Bandwidth", "HBM 1 read/Bandwidth"}));
    EXPECT_EQ(Samples(6, "HBM 0 read/Bandwidth"), (Rows{{"1000", R"j({"Bandwidth(Byte/s)":10.5})j"}}));

    EXPECT_EQ(LaneNames(19, true, "0"), (std::set<std::string>{"AI Core Freq", "AI Core Freq Die 1"}));
    EXPECT_EQ(Samples(19, "AI Core Freq Die 1"),
              (Rows{{"1000", R"j({"Frequency(Mhz)":1500})j"}, {"1100", R"j({"Frequency(Mhz)":1600})j"}}));
    // The plain name is a constant in this query, so the comparison holds for every row and the
    // device filter alone limits the result: 1100, 1150 and 1200.
    EXPECT_EQ(Samples(19, "AI Core Freq").size(), 3U);  // every sample of the device, whatever its die

    // The second QOS row has a NULL die and is listed under the plain name. It cannot match the
    // die lane, because joining NULL into a text gives NULL.
    EXPECT_EQ(LaneNames(13, true, "0"), (std::set<std::string>{"hbm_event/Die 1/Bandwidth", "hbm_event/Bandwidth"}));
    EXPECT_EQ(Samples(13, "hbm_event/Die 1/Bandwidth"), (Rows{{"1000", R"j({"Bandwidth(Byte/s)":5})j"}}));

    EXPECT_EQ(LaneNames(35, false, "0"), (std::set<std::string>{"UB Port007", "UB Port008"}));
    // Port 7 is padded to three digits in the lane name, and the two labels of the definition are
    // paired with rxUdmaBind and txUdmaBind in that order.
    EXPECT_EQ(Samples(35, "UB Port007"),
              (Rows{{"1000", R"j({"Rx Bandwidth(Byte/s)":1,"Tx Bandwidth(Byte/s)":2})j"}}));

    // The stored name "x/y" contains a slash itself, so the lane must be split at the first one.
    // Only this lane is checked, as the same row also appears under the other SIO definitions.
    EXPECT_EQ(LaneNames(34, false, "0").count("dat_rx/x/y"), 1U);
    EXPECT_EQ(Samples(34, "dat_rx/x/y"), (Rows{{"1000", R"j({"Bandwidth(Byte/s)":5})j"}}));

    EXPECT_EQ(LaneNames(14, false, "1").count("PCIE/txNonpostLatencyAvg"), 1U);
    // The row with 43 belongs to device 1, so it makes the lane visible in that device's listing
    // but stays out of the samples read for device 0.
    EXPECT_EQ(Samples(14, "PCIE/txNonpostLatencyAvg"), (Rows{{"1000", R"j({"Time(ns)":42})j"}}));

    const CounterTrackRegistry hosts = HostRegistry();
    EXPECT_EQ(Run(BuildCounterValuesSql(hosts, 20), {int64_t{100}, std::string("CPU 3"), int64_t{0}, int64_t{5000}},
                  "startTime", "args"),
              (Rows{{"1000", R"j({"Usage(%)":12.5})j"}}));
}

}  // namespace
