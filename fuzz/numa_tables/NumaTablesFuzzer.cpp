// The four NUMA tables of a profiler database, as the platform database and the NUMA overview
// read them. The bytes are decoded four at a time into rows (op, a, b, c):
//   op % 4 == 0  a title: id c % 8 + 1 (ids may repeat), name a and unit b from fixed pools
//   op % 4 == 1  a level (rowid 1, 2, ...): title ids a % 9, b % 9, c % 9 (0: none)
//   op % 4 == 2  a sample of level a % 8 at ts (int8)b * 1000 + c; its value c / 2, or for
//                c = 255 an infinity, 254 NULL, 253 a text
//   op % 4 == 3  a scale maximum of level a % 8
// and the bytes left over are one more "threadId". Checked: every read of the intact file
// succeeds; counter points run in time order, are never more than the level's samples, and
// each value is a JSON object of the unit (or a non-finite number's text); a threadId without
// digits fails; the overview rows come one per level in level order with consistent values;
// metric items have a finite value or none; socket and node ids run 0, 1, ... in name order;
// the assembled overview's answer is written as JSON, with distinct connection ids.
//   input "\x00\x00\x00\x00\x01\x01\x00\x00\x02\x01\x10\x08" -> title 1 "Socket 0" in GB/s,
//   level 1 of it, a sample of 4 at 16008 -> one point {"GB/s":4.000000}

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/JsonUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/numa/DbPlatformDataBase.h"
#include "modules/numa/NumaMetricItems.h"
#include "modules/numa/NumaMetricRepository.h"
#include "modules/numa/NumaOverviewBuilder.h"
#include "modules/numa/NumaSocketGroups.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"
#include "protocol/JsonFields.h"
#include "protocol/NumaMessages.h"

using namespace Vorn;
using namespace Vorn::Module;

namespace {

const char* const NAMES[] = {"Socket 0",
                             "Socket 1",
                             "NUMA 0",
                             "NUMA 1",
                             "Cross Socket Bandwidth",
                             "Outgoing To Socket 1",
                             "Incoming From socket_0",
                             "DRAM Read Bandwidth",
                             "Cross Socket Read Bandwidth",
                             "External Traffic Impact",
                             "x'; --",
                             ""};
const char* const UNITS[] = {"GB/s", "GOps/s", " gops/s ", "%", "", "\"\\"};
constexpr size_t NAME_COUNT = sizeof(NAMES) / sizeof(NAMES[0]);
constexpr size_t UNIT_COUNT = sizeof(UNITS) / sizeof(UNITS[0]);
constexpr int LEVEL_RANGE = 8;

const char* const SCHEMA =
    "DROP TABLE IF EXISTS NUMA_TITLES_NAMES; DROP TABLE IF EXISTS NUMA_LEVELS_HIERARCHY_NAMES;"
    "DROP TABLE IF EXISTS NUMA_METRICS; DROP TABLE IF EXISTS NUMA_SCALING_VALUES;"
    "CREATE TABLE NUMA_TITLES_NAMES (unique_id INTEGER, name TEXT, description TEXT, measurement_unit TEXT, "
    "summary_flag INTEGER);"
    "CREATE TABLE NUMA_LEVELS_HIERARCHY_NAMES (title0_id INTEGER, title1_id INTEGER, title2_id INTEGER);"
    "CREATE TABLE NUMA_METRICS (ts INTEGER, levels_id INTEGER, value REAL);"
    "CREATE TABLE NUMA_SCALING_VALUES (level_id INTEGER, max_value REAL);";

// The database file of this process, in a folder of its own.
class ScratchDatabase {
public:
    std::string Path() const { return (folder.Path() / "dravik_1.db").string(); }

private:
    Fuzz::ScratchFolder folder{"numa"};
};

struct Statement {
    sqlite3_stmt* raw = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &raw, nullptr); }
    ~Statement() { sqlite3_finalize(raw); }
    void Run()
    {
        sqlite3_step(raw);
        sqlite3_reset(raw);
        sqlite3_clear_bindings(raw);
    }
};

void BindSampleValue(sqlite3_stmt* statement, uint8_t code)
{
    if (code == 255) {
        sqlite3_bind_double(statement, 3, INFINITY);
    } else if (code == 254) {
        sqlite3_bind_null(statement, 3);
    } else if (code == 253) {
        sqlite3_bind_text(statement, 3, "high", -1, SQLITE_STATIC);
    } else {
        sqlite3_bind_double(statement, 3, code / 2.0);
    }
}

// Writes the decoded rows into the four tables of the database at `path`, made anew; the
// number of samples per level.
std::vector<size_t> WriteTables(const std::string& path, const uint8_t* data, size_t size)
{
    std::vector<size_t> samples(LEVEL_RANGE, 0);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        Fuzz::Fail("cannot open the scratch database");
    }
    // Nothing here needs to survive a power cut.
    sqlite3_exec(db, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fuzz::Fail("cannot make the NUMA tables");
    }
    {
        Statement title(db, "INSERT INTO NUMA_TITLES_NAMES VALUES (?, ?, 'about it', ?, 0)");
        Statement level(db, "INSERT INTO NUMA_LEVELS_HIERARCHY_NAMES VALUES (?, ?, ?)");
        Statement sample(db, "INSERT INTO NUMA_METRICS VALUES (?, ?, ?)");
        Statement scaling(db, "INSERT INTO NUMA_SCALING_VALUES VALUES (?, ?)");
        for (size_t at = 0; at + 3 < size; at += 4) {
            const uint8_t a = data[at + 1];
            const uint8_t b = data[at + 2];
            const uint8_t c = data[at + 3];
            switch (data[at] % 4) {
                case 0:
                    sqlite3_bind_int(title.raw, 1, c % 8 + 1);
                    sqlite3_bind_text(title.raw, 2, NAMES[a % NAME_COUNT], -1, SQLITE_STATIC);
                    sqlite3_bind_text(title.raw, 3, UNITS[b % UNIT_COUNT], -1, SQLITE_STATIC);
                    title.Run();
                    break;
                case 1:
                    sqlite3_bind_int(level.raw, 1, a % 9);
                    sqlite3_bind_int(level.raw, 2, b % 9);
                    sqlite3_bind_int(level.raw, 3, c % 9);
                    level.Run();
                    break;
                case 2:
                    sqlite3_bind_int64(sample.raw, 1, static_cast<int8_t>(b) * 1000 + c);
                    sqlite3_bind_int(sample.raw, 2, a % LEVEL_RANGE);
                    BindSampleValue(sample.raw, c);
                    sample.Run();
                    ++samples[a % LEVEL_RANGE];
                    break;
                default:
                    sqlite3_bind_int(scaling.raw, 1, a % LEVEL_RANGE);
                    sqlite3_bind_double(scaling.raw, 2, b);
                    scaling.Run();
                    break;
            }
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return samples;
}

bool HasDigitAfterSign(const std::string& text)
{
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) {
        return false;
    }
    if (text[at] == '+' || text[at] == '-') {
        ++at;
    }
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

void CheckPoints(const std::vector<Protocol::UnitCounterPoint>& points, size_t samples)
{
    if (points.size() > samples) {
        Fuzz::Fail("more points than samples");
    }
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0 && points[i].timestamp < points[i - 1].timestamp) {
            Fuzz::Fail("points out of time order");
        }
        const std::string& value = points[i].value;
        std::string error;
        const auto json = JsonUtil::TryParse(value, error);
        if (!json.has_value() || !json->IsObject() || json->MemberCount() != 1 ||
            !json->MemberBegin()->value.IsNumber()) {
            Fuzz::Fail("a point value that is not a one-member JSON object: " + value);
        }
    }
}

void CheckUnitCounters(const std::string& path, const std::vector<size_t>& samples, const std::string& tail)
{
    FullDb::DbPlatformDataBase platform(std::make_shared<std::recursive_mutex>());
    if (!platform.OpenDb(path, false)) {
        Fuzz::Fail("the platform database did not open");
    }
    std::map<int64_t, Platform::PlatformLevel> levels;
    std::map<int64_t, Platform::PlatformTitle> titles;
    std::map<int64_t, double> maxima;
    std::vector<Platform::PlatformMetricValue> values;
    if (!platform.QueryLevelsHierarchy(levels) || !platform.QueryMetricDefinitions(titles) ||
        !platform.QueryScalingValuesData(maxima) || !platform.QueryMetricValues(values)) {
        Fuzz::Fail("a read of an intact file failed");
    }
    for (int level = 0; level < LEVEL_RANGE; ++level) {
        Protocol::UnitCounterParams params;
        params.threadId = std::to_string(level);
        std::vector<Protocol::UnitCounterPoint> points;
        if (!platform.QueryUnitCounter(params, 0, points)) {
            Fuzz::Fail("the counter of a level failed");
        }
        CheckPoints(points, samples[level]);
    }
    Protocol::UnitCounterParams params;
    params.threadId = tail;
    params.startTime = 3;
    params.endTime = 9000;
    std::vector<Protocol::UnitCounterPoint> points;
    const bool ok = platform.QueryUnitCounter(params, 0, points);
    if (!tail.empty() && !HasDigitAfterSign(tail) && (ok || !points.empty())) {
        Fuzz::Fail("a threadId without digits was answered");
    }
}

void CheckOverview(const std::vector<Numa::NumaMetricRow>& rows)
{
    auto overview = Numa::BuildNumaOverview(rows);
    std::set<std::string> ids;
    for (const auto& connection : overview.connections) {
        if (!ids.insert(connection.id).second) {
            Fuzz::Fail("two connections of one id: " + connection.id);
        }
    }
    if (overview.startTime > overview.endTime) {
        Fuzz::Fail("a span that ends before it starts");
    }
    Protocol::NumaOverviewResponse response;
    response.startTime = overview.startTime;
    response.endTime = overview.endTime;
    response.totalMetrics = std::move(overview.totalMetrics);
    response.sockets = std::move(overview.sockets);
    response.connections = std::move(overview.connections);
    std::string text;
    if (!Protocol::Json::WriteText(*response.ToJson(), text)) {
        Fuzz::Fail("an overview answer that cannot be written");
    }
}

// The rank's trace connection, as the import opens it: once per process, since its opening
// adds the profiler's placeholder tables to the file.
std::shared_ptr<FullDb::DbTraceDataBase> TraceConnection(const std::string& path)
{
    static const auto trace = [&path] {
        auto database = std::make_shared<FullDb::DbTraceDataBase>(std::make_shared<std::recursive_mutex>());
        if (!database->OpenDb(path, false)) {
            Fuzz::Fail("the trace database did not open");
        }
        return database;
    }();
    return trace;
}

void CheckOverviewPieces(const std::string& path)
{
    const auto trace = TraceConnection(path);
    std::vector<Numa::NumaMetricRow> rows;
    if (!Numa::NumaMetricRepository(trace).QueryMetrics(0, 0, rows)) {
        Fuzz::Fail("the metric query of an intact file failed");
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (i > 0 && row.levelId <= rows[i - 1].levelId) {
            Fuzz::Fail("metric rows not one per level in level order");
        }
        if (row.hasValue != (row.sampleCount != 0) || row.hierarchyDepth < 0 || row.hierarchyDepth > 2 ||
            row.metricName == "External Traffic Impact") {
            Fuzz::Fail("an inconsistent metric row");
        }
        const auto metric = Numa::BuildMetricFromRow(row);
        if (metric.hasValue ? !std::isfinite(metric.value) : metric.value != 0) {
            Fuzz::Fail("a metric item with a value JSON cannot carry");
        }
    }
    Numa::NumaOverviewAccumulator accumulator;
    Numa::BuildSocketGroups(accumulator, rows);
    int32_t nextNode = 0;
    for (size_t i = 0; i < accumulator.socketGroups.size(); ++i) {
        const auto& group = accumulator.socketGroups[i];
        if (group.id != static_cast<int32_t>(i) || (i > 0 && !(accumulator.socketGroups[i - 1].name < group.name))) {
            Fuzz::Fail("socket groups not numbered in name order");
        }
        for (size_t n = 0; n < group.numas.size(); ++n) {
            if (group.numas[n].id != nextNode++ || (n > 0 && !(group.numas[n - 1].name < group.numas[n].name))) {
                Fuzz::Fail("NUMA nodes not numbered in name order across sockets");
            }
        }
    }
    CheckOverview(rows);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ScratchDatabase scratch;
    const std::string path = scratch.Path();
    const auto samples = WriteTables(path, data, size);
    const std::string tail = Fuzz::TextOf(data + size - size % 4, size % 4);
    CheckUnitCounters(path, samples, tail);
    CheckOverviewPieces(path);
    return 0;
}
