// "memcpy/total/list" and "memcpy/detail/list" in process, on both kinds of trace database
// holding the same copy tasks (ProfilerKernelFixture::MemcpyRows, TraceDbBuilder::MemcpyRows).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/TraceTimeManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/timeline/handler/QueryMemcpyDetailHandler.h"
#include "modules/timeline/handler/QueryMemcpyOverallHandler.h"
#include "modules/timeline/kernel/InMemoryPage.h"
#include "modules/timeline/kernel/MemcpyService.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include "tests/support/HandlerCall.h"
#include "tests/support/ImportOwner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerKernelFixture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

namespace Fixture = Vorn::Test::ProfilerKernelFixture;
using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::MemcpyService;
using Vorn::Module::Timeline::QueryMemcpyDetailHandler;
using Vorn::Module::Timeline::QueryMemcpyOverallHandler;
using namespace Vorn::Protocol;

constexpr uint64_t MIN_TIMESTAMP = Fixture::TIME_OFFSET;
constexpr const char* RANK_WITHOUT_DEVICE = "rank-without-device";

enum class Kind { PROFILER, TEXT };

// Where a kind's database is known: its file id, its rank and the first task id less one.
struct Registered {
    std::string fileId;
    std::string rank;
    uint64_t idBase = 0;
};

class MemcpyHandlers : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        Manager().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 20000);
    }

    void TearDown() override
    {
        Manager().ClearAllDatabases();
        TraceTimeManager::Instance().Reset();
    }

    static DataBaseManager& Manager() { return DataBaseManager::Instance(); }

    Registered RegisterProfiler(const Vorn::Test::ProfilerDbBuilder& builder, const std::string& run = "run")
    {
        const auto path = folder.Path() / run / "PROF_1" / "device_0" / "rank.db";
        std::filesystem::create_directories(path.parent_path());
        builder.Build(path);
        TraceImportTest::ImportOwner::RegisterProfiler({"0", RANK_WITHOUT_DEVICE}, path.string());
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path.string()),
                                                               Vorn::Module::RankId("0"), "0");
        return {path.string(), "0", 1000};
    }

    Registered RegisterText()
    {
        const auto path = folder.Path() / "text" / "trace.db";
        std::filesystem::create_directories(path.parent_path());
        Vorn::Test::TraceDbBuilder().Schema().MemcpyRows().Build(path);
        Manager().SetDataType(DataType::TEXT, path.string());
        EXPECT_TRUE(Manager().CreateTraceConnectionPool("text-rank", path.string()));
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path.string()),
                                                               Vorn::Module::RankId("text-rank"), "0");
        return {path.string(), "text-rank", 100};
    }

    Registered Register()
    {
        if (GetParam() == Kind::TEXT) {
            return RegisterText();
        }
        return RegisterProfiler(Vorn::Test::ProfilerDbBuilder().Schema().Sql(Fixture::MemcpyRows()));
    }

    template <typename T, typename Handler, typename RequestT>
    const T& Handle(Handler& handler, std::unique_ptr<RequestT> typed, bool expected)
    {
        return Vorn::Test::HandleOnce<T>(handler, std::move(typed), expected, scope, last);
    }

    static int32_t ErrorCode(const Response& response) { return response.error ? response.error->code : 0; }

    Vorn::Test::TempDir folder{"pendrask-memcpy-handlers"};
    Vorn::Test::SessionScope scope;
    std::unique_ptr<Response> last;
};

// ---- "memcpy/total/list" ----

std::unique_ptr<MemcpyOverallRequest> OverallRequest(const Registered& where, uint32_t current = 1,
                                                     uint32_t pageSize = 10)
{
    auto request = std::make_unique<MemcpyOverallRequest>();
    request->fileId = where.fileId;
    request->params.rankId = where.rank;
    request->params.current = current;
    request->params.pageSize = pageSize;
    return request;
}

std::vector<std::string> Keys(const std::vector<MemcpyOverallItem>& items)
{
    std::vector<std::string> keys;
    for (const auto& item : items) {
        keys.push_back(item.key);
    }
    return keys;
}

TEST_P(MemcpyHandlers, StatisticsPerStreamAndOperationOverTheWholeTrace)
{
    const Registered where = Register();
    QueryMemcpyOverallHandler handler;
    const auto& response = Handle<MemcpyOverallResponse>(handler, OverallRequest(where), true);
    ASSERT_TRUE(response.result);
    ASSERT_EQ(Keys(response.data), (std::vector<std::string>{"10", "9"})) << "text order";
    EXPECT_EQ(response.count, 2u);
    EXPECT_EQ(response.current, 1u);
    EXPECT_EQ(response.pageSize, 10u);

    const MemcpyOverallItem& ten = response.data[0];
    EXPECT_EQ(ten.name, "Stream 10");
    EXPECT_EQ(ten.level, 1);
    EXPECT_EQ(ten.number, 4);
    EXPECT_EQ(ten.totalSize, 8u);
    EXPECT_DOUBLE_EQ(ten.avgSize, 2.0);
    EXPECT_EQ(ten.minSize, 1u);
    EXPECT_EQ(ten.maxSize, 4u);
    EXPECT_DOUBLE_EQ(ten.totalTime, 700.0);
    EXPECT_DOUBLE_EQ(ten.avgTime, 175.0);
    EXPECT_DOUBLE_EQ(ten.minTime, 100.0);
    EXPECT_DOUBLE_EQ(ten.maxTime, 300.0);
    ASSERT_EQ(Keys(ten.children), (std::vector<std::string>{"DtoH", "HtoD"}));
    const MemcpyOverallItem& hostToDevice = ten.children[1];
    EXPECT_EQ(hostToDevice.name, "HtoD");
    EXPECT_EQ(hostToDevice.level, 2);
    EXPECT_EQ(hostToDevice.number, 3);
    EXPECT_DOUBLE_EQ(hostToDevice.avgSize, 1.33);
    EXPECT_TRUE(hostToDevice.children.empty());

    const MemcpyOverallItem& nine = response.data[1];
    EXPECT_EQ(nine.number, 3);
    EXPECT_EQ(nine.totalSize, 11u);
    EXPECT_DOUBLE_EQ(nine.avgSize, 3.67);
    EXPECT_DOUBLE_EQ(nine.totalTime, 150.0) << "the task ending before its start lasts 0";
    EXPECT_DOUBLE_EQ(nine.minTime, 0.0);
    EXPECT_DOUBLE_EQ(nine.maxTime, 100.0);
    ASSERT_EQ(Keys(nine.children), (std::vector<std::string>{"", "DtoH"}));
    EXPECT_EQ(nine.children[0].name, "");
    EXPECT_EQ(nine.children[0].maxSize, 8u);
    EXPECT_DOUBLE_EQ(nine.children[1].avgSize, 1.5);
}

TEST_P(MemcpyHandlers, StatisticsWindowAndPages)
{
    const Registered where = Register();
    QueryMemcpyOverallHandler handler;
    auto windowed = OverallRequest(where);
    windowed->params.startTime = 1000;  // absolute 2000 to 3600
    windowed->params.endTime = 2600;
    const auto& inside = Handle<MemcpyOverallResponse>(handler, std::move(windowed), true);
    ASSERT_EQ(Keys(inside.data), (std::vector<std::string>{"10"}));
    EXPECT_EQ(inside.data[0].number, 4);

    const auto& second = Handle<MemcpyOverallResponse>(handler, OverallRequest(where, 2, 1), true);
    EXPECT_EQ(Keys(second.data), (std::vector<std::string>{"9"}));
    EXPECT_EQ(second.count, 2u);
    const auto& past = Handle<MemcpyOverallResponse>(handler, OverallRequest(where, 3, 1), true);
    EXPECT_TRUE(past.data.empty());
    EXPECT_EQ(past.count, 2u);
    const auto& far = Handle<MemcpyOverallResponse>(handler, OverallRequest(where, 4294967295u, 1000), true);
    EXPECT_TRUE(far.data.empty()) << "an offset beyond 32 bits does not wrap to the first page";
}

TEST_P(MemcpyHandlers, StatisticsRefusalsAndTheRankWithoutDevice)
{
    const Registered where = Register();
    QueryMemcpyOverallHandler handler;
    auto unknown = OverallRequest(where);
    unknown->fileId = "no-such-file";
    EXPECT_EQ(ErrorCode(Handle<MemcpyOverallResponse>(handler, std::move(unknown), false)), 3001);

    EXPECT_EQ(ErrorCode(Handle<MemcpyOverallResponse>(handler, OverallRequest(where, 1, 0), false)), 1101);
    auto reversed = OverallRequest(where);
    reversed->params.startTime = 10;
    reversed->params.endTime = 5;
    EXPECT_EQ(ErrorCode(Handle<MemcpyOverallResponse>(handler, std::move(reversed), false)), 1101);

    Vorn::Test::LogCapture log;
    auto withoutDevice = OverallRequest(where);
    withoutDevice->params.rankId = RANK_WITHOUT_DEVICE;
    const auto& empty = Handle<MemcpyOverallResponse>(handler, std::move(withoutDevice), true);
    EXPECT_TRUE(empty.result);
    EXPECT_TRUE(empty.data.empty());
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.current, 0u);
    EXPECT_EQ(empty.pageSize, 0u);
    EXPECT_TRUE(log.Contains("DeviceId is empty for memcpy view overall statistics."));
}

// Profiler databases only; GetParam() is not read here.
class MemcpyOnProfiler : public MemcpyHandlers {};

TEST_F(MemcpyOnProfiler, ADatabaseWithoutCopiesOrWithABrokenSchema)
{
    QueryMemcpyOverallHandler handler;
    Vorn::Test::ProfilerDbBuilder::SchemaOptions noCopies;
    noCopies.omittedTables = {"MEMCPY_INFO"};
    const Registered plain = RegisterProfiler(Vorn::Test::ProfilerDbBuilder().Schema(noCopies));
    const auto& empty = Handle<MemcpyOverallResponse>(handler, OverallRequest(plain), true);
    EXPECT_TRUE(empty.data.empty());
    EXPECT_EQ(empty.count, 0u);
    Manager().ClearAllDatabases();

    Vorn::Test::ProfilerDbBuilder::SchemaOptions noOperations;
    noOperations.omittedTables = {"ENUM_MEMCPY_OPERATION"};
    const Registered broken = RegisterProfiler(Vorn::Test::ProfilerDbBuilder().Schema(noOperations), "broken");
    Vorn::Test::LogCapture log;
    EXPECT_EQ(ErrorCode(Handle<MemcpyOverallResponse>(handler, OverallRequest(broken), false)), 3302);
    EXPECT_TRUE(log.Contains("Querying memcpy records from db has error, Fail to get stmt."));
}

// ---- "memcpy/detail/list" ----

std::unique_ptr<SystemViewOverallMoreDetailsRequest> DetailRequest(const Registered& where,
                                                                   std::vector<std::string> categories,
                                                                   const std::string& orderBy = "timestamp",
                                                                   const std::string& order = "ascend",
                                                                   uint32_t current = 1, uint32_t pageSize = 100)
{
    auto request = std::make_unique<SystemViewOverallMoreDetailsRequest>();
    request->fileId = where.fileId;
    request->params.rankId = where.rank;
    request->params.categoryList = std::move(categories);
    request->params.orderBy = orderBy;
    request->params.order = order;
    request->params.current = current;
    request->params.pageSize = pageSize;
    return request;
}

// Task numbers 1-7 of the fixtures, from the ids of the page.
std::vector<uint64_t> Tasks(const MemcpyDetailResponse& response, const Registered& where)
{
    std::vector<uint64_t> tasks;
    for (const auto& item : response.sameOperatorsDetails) {
        tasks.push_back(std::stoull(item.id) - where.idBase);
    }
    return tasks;
}

TEST_P(MemcpyHandlers, DetailListsSelectOrderAndPage)
{
    const Registered where = Register();
    const bool text = GetParam() == Kind::TEXT;
    QueryMemcpyDetailHandler handler;
    struct Case {
        std::string name;
        std::vector<std::string> categories;
        std::string orderBy;
        std::string order;
        uint32_t current;
        uint32_t pageSize;
        std::vector<uint64_t> tasks;
        uint64_t count;
    };
    const std::vector<Case> cases = {
        {"one stream", {"10"}, "timestamp", "ascend", 1, 100, {1, 2, 3, 4}, 4},
        {"start time descending", {"10"}, "startTime", "descend", 1, 100, {4, 3, 2, 1}, 4},
        {"stream and operation", {"10", "HtoD"}, "timestamp", "ascend", 1, 100, {1, 2, 3}, 3},
        {"every stream", {""}, "timestamp", "ascend", 1, 100, {1, 2, 3, 4, 5, 6, 7}, 7},
        {"by size", {"9"}, "size", "ascend", 1, 100, {5, 6, 7}, 3},
        {"by duration", {"9"}, "duration", "descend", 1, 100, {6, 5, 7}, 3},
        {"second page", {"10"}, "timestamp", "ascend", 2, 3, {4}, 4},
        {"past the end", {"10"}, "timestamp", "ascend", 5, 2, {}, 4},
        {"far past the end", {"10"}, "timestamp", "ascend", 4294967295u, 1000, {}, 4},
        {"tasks without operation", {"9", ""}, "timestamp", "ascend", 1, 100,
         text ? std::vector<uint64_t>{7} : std::vector<uint64_t>{}, text ? 1u : 0u},
    };
    for (const Case& c : cases) {
        const auto& response = Handle<MemcpyDetailResponse>(
            handler, DetailRequest(where, c.categories, c.orderBy, c.order, c.current, c.pageSize), true);
        ASSERT_TRUE(response.result) << c.name;
        EXPECT_EQ(Tasks(response, where), c.tasks) << c.name;
        EXPECT_EQ(response.count, c.count) << c.name;
        EXPECT_EQ(response.currentPage, c.current) << c.name;
        EXPECT_EQ(response.pageSize, c.pageSize) << c.name;
        EXPECT_EQ(response.rankId, "") << c.name;
    }

    const auto& first = Handle<MemcpyDetailResponse>(handler, DetailRequest(where, {"10", "HtoD"}), true);
    ASSERT_EQ(first.sameOperatorsDetails.size(), 3u);
    const MemcpyDetailItem& item = first.sameOperatorsDetails[2];
    EXPECT_EQ(item.id, std::to_string(where.idBase + 3)) << "a decimal text";
    EXPECT_EQ(item.name, "MEMCPY_ASYNC");
    EXPECT_EQ(item.timestamp, 2500 - MIN_TIMESTAMP);
    EXPECT_EQ(item.duration, 100u);
    EXPECT_EQ(item.size, 2u);
}

TEST_P(MemcpyHandlers, DetailOrderWordsAndWindow)
{
    const Registered where = Register();
    const bool text = GetParam() == Kind::TEXT;
    QueryMemcpyDetailHandler handler;
    {
        Vorn::Test::LogCapture log;
        const auto& unknown =
            Handle<MemcpyDetailResponse>(handler, DetailRequest(where, {"10"}, "speed", "ascend"), true);
        EXPECT_EQ(Tasks(unknown, where), (std::vector<uint64_t>{1, 2, 3, 4}));
        EXPECT_TRUE(log.Contains("Invalid orderBy field: speed, using default 'timestamp'"));
    }
    // An empty order is decreasing in memory; a profiler database then adds no ORDER BY.
    auto unordered = Handle<MemcpyDetailResponse>(handler, DetailRequest(where, {"10"}, "timestamp", ""), true);
    std::vector<uint64_t> tasks = Tasks(unordered, where);
    if (text) {
        EXPECT_EQ(tasks, (std::vector<uint64_t>{4, 3, 2, 1}));
    } else {
        std::sort(tasks.begin(), tasks.end());
        EXPECT_EQ(tasks, (std::vector<uint64_t>{1, 2, 3, 4}));
    }

    auto windowed = DetailRequest(where, {"10"});
    windowed->params.startTime = 1000;  // absolute 2000 to 2700
    windowed->params.endTime = 1700;
    const auto& inside = Handle<MemcpyDetailResponse>(handler, std::move(windowed), true);
    EXPECT_EQ(Tasks(inside, where), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(inside.count, 3u);
}

TEST_P(MemcpyHandlers, DetailRefusals)
{
    const Registered where = Register();
    QueryMemcpyDetailHandler handler;
    EXPECT_EQ(ErrorCode(Handle<MemcpyDetailResponse>(handler, DetailRequest(where, {}), false)), 1101);
    EXPECT_EQ(ErrorCode(Handle<MemcpyDetailResponse>(handler, DetailRequest(where, {"10"}, "", "", 0, 10), false)),
              1101);
    auto unknown = DetailRequest(where, {"10"});
    unknown->params.rankId = "nobody";
    EXPECT_EQ(ErrorCode(Handle<MemcpyDetailResponse>(handler, std::move(unknown), false)), 3001);
    if (GetParam() == Kind::PROFILER) {
        auto withoutDevice = DetailRequest(where, {"10"});
        withoutDevice->params.rankId = RANK_WITHOUT_DEVICE;
        EXPECT_EQ(ErrorCode(Handle<MemcpyDetailResponse>(handler, std::move(withoutDevice), false)), 2001);
    }
    auto noFile = DetailRequest(where, {"10"});
    noFile->fileId.clear();
    Vorn::Test::LogCapture log;
    EXPECT_EQ(ErrorCode(Handle<MemcpyDetailResponse>(handler, std::move(noFile), false)), 3303)
        << "answered as failed, not left without a response";
    EXPECT_TRUE(log.Contains("Query memcpy detail list error: Failed to query memcpy detail records"));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, MemcpyHandlers, ::testing::Values(Kind::PROFILER, Kind::TEXT),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::TEXT ? "ImportedTrace" : "ProfilerDatabase";
                         });

// ---- args of imported copy slices ----

TEST(ParseMemcpyArgs, OperationAndSizeForms)
{
    struct Case {
        std::string args;
        std::string operation;
        int64_t size;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {R"j({"operation":"HtoD","size(B)":"4096"})j", "HtoD", 4096, ""},
        {R"j({"size(B)":4096.9})j", "", 4096, ""},
        {R"j({"size(B)":3000000000})j", "", 3000000000, ""},
        {R"j({"size(B)":9223372036854775807})j", "", 9223372036854775807, ""},
        {R"j({"size(B)":18446744073709551615})j", "", 0, ""},
        {R"j({"size(B)":-5})j", "", 0, ""},
        {R"j({"size(B)":"-5"})j", "", 0, ""},
        {R"j({"size(B)":-2.5})j", "", 0, ""},
        {R"j({"size(B)":" 12kB"})j", "", 12, ""},
        {R"j({"size(B)":1e30})j", "", 0, "Value out of range: 1e+30"},
        {R"j({"size(B)":"abc"})j", "", 0, "Invalid argument: "},
        {R"j({"size(B)":"99999999999999999999"})j", "", 0, "Out of range: "},
        {R"j({"size(B)":true})j", "", 0, ""},
        {R"j({"size(B)":null})j", "", 0, ""},
        {R"j({"operation":7,"Operation":"DtoH"})j", "", 0, ""},
        {R"j({"operation":null,"Operation":"DtoH"})j", "DtoH", 0, ""},
        {R"j({"OPERATION":"x","Operation":"y"})j", "y", 0, ""},
        {R"j({"operation":"a","operation":"b"})j", "a", 0, ""},
        {R"j([{"operation":"a"}])j", "", 0, ""},
        {"not json", "", 0, ""},
    };
    for (const Case& c : cases) {
        Vorn::Test::LogCapture log;
        const auto args = MemcpyService::ParseMemcpyArgs(c.args);
        EXPECT_EQ(args.operation, c.operation) << c.args;
        EXPECT_EQ(args.size, c.size) << c.args;
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.args;
        }
    }
}

TEST(InMemoryPage, OffsetsAtOrPastTheEndGiveEmptyPages)
{
    const std::vector<int> rows = {1, 2, 3, 4, 5};
    struct Case {
        uint32_t current;
        uint32_t pageSize;
        std::vector<int> page;
    };
    const std::vector<Case> cases = {
        {1, 2, {1, 2}}, {3, 2, {5}},    {4, 2, {}}, {0, 2, {}},
        {1, 0, {}},     {2, 0, {}},     {1, 10, {1, 2, 3, 4, 5}}, {4294967295u, 4294967295u, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vorn::Module::Timeline::PageInMemory(std::vector<int>(rows), c.current, c.pageSize), c.page)
            << c.current << " " << c.pageSize;
    }
}

}  // namespace
