// "systemView/kernelMfu/list" in process, on cluster databases the test registers.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "modules/timeline/handler/QueryKernelMfuListHandler.h"
#include "modules/timeline/kernel/KernelMfuRepo.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"
#include "tests/support/ClusterMfuFixture.h"
#include "tests/support/HandlerCall.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSession.h"
#include "tests/support/SqlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::KernelMfuColumns;
using Vorn::Module::Timeline::KernelMfuRepo;
using Vorn::Module::Timeline::QueryKernelMfuListHandler;
using namespace Vorn::Protocol;

// This is only a lookup key: AddCluster registers under it by default and Request puts it in
// clusterPath. The database files themselves are written to the test's temporary folder.
constexpr const char* CLUSTER = "/runs/cluster";

// Each test writes SQL into a fresh file, registers it with the process-wide manager, then sends
// requests through one handler and reads the typed response. Because the registrations live in a
// singleton and not in the fixture, they have to be cleared around every test.
class KernelMfuList : public ::testing::Test {
protected:
    // Clearing first as well keeps a cluster left registered by other tests in the process from
    // answering under the same key.
    void SetUp() override { Manager().ClearAllDatabases(); }
    // TearDown runs before the fixture's members are destroyed, so the registrations are dropped
    // while the folder holding their files still exists.
    void TearDown() override { Manager().ClearAllDatabases(); }

    static DataBaseManager& Manager() { return DataBaseManager::Instance(); }

    // May be called several times in a test. The counter gives every call its own file,
    // cluster1.db, then cluster2.db, so the SQL never runs against tables from an earlier call,
    // even when the key is the same.
    void AddCluster(const std::string& sql, DataType type = DataType::DB, const std::string& key = CLUSTER)
    {
        const std::string path = (folder.Path() / ("cluster" + std::to_string(++files) + ".db")).string();
        Vorn::Test::WriteSqlDatabase(path, sql);
        Manager().CreateClusterConnectionPool(key, path, type);
    }

    // The defaults ask for the first page of 100, which holds all seven fixture rows. Filters and
    // ordering stay unset, so a test assigns only the fields it is about.
    static std::unique_ptr<KernelMfuListRequest> Request(int64_t current = 1, int64_t pageSize = 100)
    {
        auto request = std::make_unique<KernelMfuListRequest>();
        request->params.clusterPath = CLUSTER;
        request->params.current = current;
        request->params.pageSize = pageSize;
        return request;
    }

    // The expected flag is the outcome the handler should report, and an unavailable table still
    // counts as success. The response is kept through the member last, so finish reading the
    // returned reference before calling Handle again.
    const KernelMfuListResponse& Handle(std::unique_ptr<KernelMfuListRequest> typed, bool expected)
    {
        return Vorn::Test::HandleOnce<KernelMfuListResponse>(handler, std::move(typed), expected, scope, last);
    }

    // Maps a missing error to 0, so a test can compare codes without first checking that an error
    // is present.
    static int32_t ErrorCode(const Response& response) { return response.error ? response.error->code : 0; }

    // The kernel names of the page, "k" + rowid.
    static std::vector<std::string> Kernels(const KernelMfuListResponse& response)
    {
        std::vector<std::string> names;
        for (const auto& item : response.data) {
            names.push_back(item.kernelName);
        }
        return names;
    }

    // Unavailable is a successful answer, not an error: result stays true, and only the available
    // flag tells it apart from a table where no row matched.
    static void ExpectUnavailable(const KernelMfuListResponse& response)
    {
        EXPECT_TRUE(response.result);
        EXPECT_FALSE(response.available);
        EXPECT_TRUE(response.data.empty());
        EXPECT_TRUE(response.rankOptions.empty());
        EXPECT_EQ(response.count, 0u);
    }

    // Members are destroyed in reverse order, so the folder outlives the handler, the session
    // scope and the last response.
    Vorn::Test::TempDir folder{"pendrask-kernel-mfu"};
    Vorn::Test::SessionScope scope;
    QueryKernelMfuListHandler handler;
    std::unique_ptr<Response> last;
    int files = 0;
};

// Ranks are text and sort as text, which is why "10" comes before "3".
const std::vector<std::string> ALL_RANKS = {"", "0", "1", "10", "3"};

TEST_F(KernelMfuList, WithoutFiltersRowsComeByRankStartEndAndRowid)
{
    AddCluster(Vorn::Test::ClusterMfuFixture::OperatorMfuSql());
    const auto& response = Handle(Request(), true);
    ASSERT_TRUE(response.result);
    EXPECT_TRUE(response.available);
    // Ranks run "", 0, 0, 0, 1, 10, 3. The three rows of rank 0 (k3, k6, k2) are the ones that
    // exercise the later sort terms: start, then end, then rowid.
    EXPECT_EQ(Kernels(response), (std::vector<std::string>{"k5", "k3", "k6", "k2", "k4", "k7", "k1"}));
    EXPECT_EQ(response.count, 7u);
    EXPECT_EQ(response.rankOptions, ALL_RANKS) << "a NULL rank is the empty text";
    EXPECT_EQ(response.current, 1u);
    EXPECT_EQ(response.pageSize, 100u);

    // Index 4 is k4 and index 6 below is k1, by the order just checked; a change to the fixture
    // rows or the default order moves both.
    const KernelMfuItem& negative = response.data[4];
    EXPECT_EQ(negative.rankId, "1");
    EXPECT_EQ(negative.kernelStartNs, 0u) << "negative stored integers read 0";
    EXPECT_EQ(negative.kernelEndNs, 600u);
    EXPECT_EQ(negative.kernelDurationNs, 0u);
    EXPECT_EQ(negative.flopsOpName, "") << "NULL texts read empty";
    const KernelMfuItem& full = response.data[6];
    EXPECT_EQ(full.rankId, "3");
    EXPECT_EQ(full.opName, "xA_B%y");
    EXPECT_EQ(full.kernelStartNs, 300u);
    EXPECT_EQ(full.kernelEndNs, 400u);
    EXPECT_EQ(full.kernelDurationNs, 100u);
    EXPECT_DOUBLE_EQ(full.mfu, 0.5);
    EXPECT_DOUBLE_EQ(full.actualTflops, 1.5);
    EXPECT_DOUBLE_EQ(full.chipPeakTflops, 2.5);
    EXPECT_DOUBLE_EQ(full.flops, 3.5);
    EXPECT_EQ(full.flopsOpName, "fop1");
    EXPECT_EQ(full.inputShapes, "in1");
    EXPECT_EQ(full.outputShapes, "out1");
    EXPECT_EQ(response.data[0].rankId, "");
}

TEST_F(KernelMfuList, OrderFiltersAndPages)
{
    AddCluster(Vorn::Test::ClusterMfuFixture::OperatorMfuSql());
    // An empty list or text means that filter is off, and an empty orderBy with an empty order
    // means the default sort. The count is the number of rows that match before paging, so it can
    // exceed the kernels listed.
    struct Case {
        std::string name;
        std::vector<std::string> rankIds;
        std::string opName;
        std::string kernelName;
        std::string orderBy;
        std::string order;
        int64_t current;
        int64_t pageSize;
        std::vector<std::string> kernels;
        uint64_t count;
    };
    // In the descending rank case only the rank is reversed: k3, k6, k2 keep their ascending order
    // inside rank 0. For page 2 of size 2 the offset is (2 - 1) * 2 = 2, giving the third and
    // fourth rows, k6 and k2. Page 10 starts at offset 18, past the end, so it is empty while the
    // count stays 7.
    const std::vector<Case> cases = {
        {"rank descending, not repeated", {}, "", "", "rankId", "descend", 1, 100,
         {"k1", "k7", "k4", "k3", "k6", "k2", "k5"}, 7},
        {"start ascending", {}, "", "", "kernelStartNs", "ascend", 1, 100,
         {"k4", "k3", "k6", "k2", "k7", "k1", "k5"}, 7},
        {"literal a_b% in any case", {}, "a_b%", "", "", "", 1, 100, {"k1"}, 1},
        {"kernel name in any case", {}, "", "K7", "", "", 1, 100, {"k7"}, 1},
        {"ranks 0 and 3", {"0", "3"}, "", "", "", "", 1, 100, {"k3", "k6", "k2", "k1"}, 4},
        {"ranks and name", {"0", "3"}, "add", "", "", "", 1, 100, {"k6", "k2"}, 2},
        {"second page of two", {}, "", "", "", "", 2, 2, {"k6", "k2"}, 7},
        {"past the last row", {}, "", "", "", "", 10, 2, {}, 7},
    };
    for (const Case& c : cases) {
        auto request = Request(c.current, c.pageSize);
        request->params.rankIds = c.rankIds;
        request->params.opName = c.opName;
        request->params.kernelName = c.kernelName;
        request->params.orderBy = c.orderBy;
        request->params.order = c.order;
        const auto& response = Handle(std::move(request), true);
        EXPECT_TRUE(response.available) << c.name;
        EXPECT_EQ(Kernels(response), c.kernels) << c.name;
        EXPECT_EQ(response.count, c.count) << c.name;
        EXPECT_EQ(response.rankOptions, ALL_RANKS) << c.name << ": filters never narrow the rank choices";
    }
}

TEST_F(KernelMfuList, StatementsQuoteEveryIdentifierAndBindEveryValue)
{
    KernelMfuListParams params;
    params.rankIds = {"0", "3"};
    params.opName = "a_b%";
    params.kernelName = "x\\y";
    params.orderBy = "kernelStartNs";
    params.order = "descend";
    const auto filter = KernelMfuRepo::BuildFilter(params);
    // The placeholders must appear in the same order as bindValues: one per rank, then the
    // operator name, then the kernel name.
    const std::string where =
        "\"rank_id\" IN (?, ?) AND LOWER(\"op_name\") LIKE LOWER(?) ESCAPE '\\' AND LOWER(\"kernel_name\") LIKE "
        "LOWER(?) ESCAPE '\\'";
    EXPECT_EQ(filter.whereClause, where);
    // The user's own wildcards are escaped before the outer % signs are added for a substring
    // match. So a_b% is bound as %a\_b\%%, where only the first and last % are wildcards.
    EXPECT_EQ(filter.bindValues, (std::vector<std::string>{"0", "3", "%a\\_b\\%%", "%x\\\\y%"}));
    EXPECT_EQ(KernelMfuRepo::BuildCountSql(filter), "SELECT COUNT(*) AS rowCount FROM \"OperatorMFU\" WHERE " + where);
    // The chosen column leads and is dropped from the default terms, so the start time appears
    // once. The rowid at the end makes the order total, without which rows with equal keys could
    // repeat or go missing between pages. LIMIT and OFFSET are bound too, after the filter's
    // values.
    EXPECT_EQ(KernelMfuRepo::BuildPageSql(params, filter),
              "SELECT \"rank_id\", \"op_name\", \"kernel_name\", \"kernel_start(ns)\", \"kernel_end(ns)\", "
              "\"kernel_duration(ns)\", \"mfu\", \"actual_tflops\", \"chip_peak_tflops\", \"flops\", "
              "\"flops_op_name\", \"input_shapes\", \"output_shapes\" FROM \"OperatorMFU\" WHERE " +
                  where +
                  " ORDER BY \"kernel_start(ns)\" DESC, \"rank_id\" ASC, \"kernel_end(ns)\" ASC, rowid ASC LIMIT ? "
                  "OFFSET ?");
    // With no filters the WHERE keyword has to vanish along with its conditions.
    EXPECT_EQ(KernelMfuRepo::BuildCountSql(KernelMfuRepo::BuildFilter({})),
              "SELECT COUNT(*) AS rowCount FROM \"OperatorMFU\"");
    // A column outside the default terms goes in front, and all four defaults follow it unchanged.
    KernelMfuListParams shapes;
    shapes.orderBy = "outputShapes";
    shapes.order = "ascend";
    EXPECT_EQ(KernelMfuRepo::BuildOrderTerms(shapes),
              "\"output_shapes\" ASC, \"rank_id\" ASC, \"kernel_start(ns)\" ASC, \"kernel_end(ns)\" ASC, rowid ASC");
    // The backslash is the escape character, so it must be doubled itself; the text 50%_\ok
    // becomes 50\%\_\\ok.
    EXPECT_EQ(KernelMfuRepo::EscapeLikePattern("50%_\\ok"), "50\\%\\_\\\\ok");
}

TEST_F(KernelMfuList, RefusalsLogTheCheckTextAndEchoThePage)
{
    // A usable cluster is registered so that a refusal can come only from the parameters, not from
    // an unknown path.
    AddCluster(Vorn::Test::ClusterMfuFixture::OperatorMfuSql());
    struct Case {
        std::vector<std::string> rankIds;
        std::string opName;
        std::string kernelName;
        std::string orderBy;
        std::string order;
        int64_t current;
        int64_t pageSize;
        std::string message;
    };
    const std::string illegal = "Parameter contains illegal character, such as '|', ';', '&', '$', etc.";
    // Each case breaks one rule and leaves the other fields acceptable, so the logged text
    // identifies the check. The 501-character texts are one over the limit. The last two cases
    // show that the sort key and direction are matched exactly: "MFU" and "DESC" are refused.
    const std::vector<Case> cases = {
        {{""}, "", "", "", "", 1, 10, "Parameter is empty."},
        {{std::string(501, 'r')}, "", "", "", "", 1, 10, "Parameter length exceeds the upper limit 500."},
        {{"a|b"}, "", "", "", "", 1, 10, illegal},
        {{}, "", "", "", "", 1, 0, "pagesize: 0 is invalid"},
        {{}, "", "", "", "", 1, 1001, "pagesize: 1001 is invalid"},
        {{}, "", "", "", "", 0, 10, "current page: 0 is invalid"},
        {{}, "", "", "", "", -1, 10, "page size or current page is too big"},
        {{}, "x;y", "", "", "", 1, 10, illegal},
        {{}, "", std::string(501, 'k'), "", "", 1, 10, "Parameter length exceeds the upper limit 500."},
        {{}, "", "", "rankId", "", 1, 10, "Kernel MFU orderBy and order must be provided together."},
        {{}, "", "", "", "ascend", 1, 10, "Kernel MFU orderBy and order must be provided together."},
        {{}, "", "", "MFU", "ascend", 1, 10, "Kernel MFU orderBy is invalid."},
        {{}, "", "", "mfu", "DESC", 1, 10, "Kernel MFU order is invalid."},
    };
    for (const Case& c : cases) {
        auto request = Request(c.current, c.pageSize);
        request->params.rankIds = c.rankIds;
        request->params.opName = c.opName;
        request->params.kernelName = c.kernelName;
        request->params.orderBy = c.orderBy;
        request->params.order = c.order;
        // Declared inside the loop, so each case searches its own capture; several cases share a
        // message, and an earlier one must not satisfy a later check.
        Vorn::Test::LogCapture log;
        const auto& response = Handle(std::move(request), false);
        EXPECT_FALSE(response.result) << c.message;
        EXPECT_EQ(ErrorCode(response), 1101) << c.message;
        EXPECT_TRUE(log.Contains(c.message)) << c.message << ": the check's text is the warning";
        // For the case with current -1 the cast wraps to 18446744073709551615, and that is the
        // value the response must echo.
        EXPECT_EQ(response.current, static_cast<uint64_t>(c.current)) << c.message;
        EXPECT_EQ(response.pageSize, static_cast<uint64_t>(c.pageSize)) << c.message;
        EXPECT_TRUE(response.data.empty());
    }
}

TEST_F(KernelMfuList, DatabasesWithoutTheTableAnswerUnavailable)
{
    const auto& unknown = Handle(Request(), false);
    EXPECT_EQ(ErrorCode(unknown), 3305) << "no cluster database under the path";

    AddCluster("CREATE TABLE unrelated (x INTEGER);");
    ExpectUnavailable(Handle(Request(), true));

    // This file does hold the table; what differs is that it is registered as DataType::TEXT, and
    // the answer is expected to be unavailable all the same.
    AddCluster(Vorn::Test::ClusterMfuFixture::OperatorMfuSql(), DataType::TEXT);
    ExpectUnavailable(Handle(Request(), true));

    // Looping over KernelMfuColumns covers a newly added column without a change here.
    for (const auto& column : KernelMfuColumns) {
        AddCluster(Vorn::Test::ClusterMfuFixture::OperatorMfuSql(std::string(column.storedColumn)));
        ExpectUnavailable(Handle(Request(), true));
    }
}

// The most values one statement binds on this build of SQLite.
size_t BoundValueLimit()
{
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    // A negative new value leaves the limit alone and just returns the current one.
    const int limit = sqlite3_limit(raw, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    sqlite3_close(raw);
    return static_cast<size_t>(limit);
}

TEST_F(KernelMfuList, AStatementThatCannotRunFailsTheRequest)
{
    AddCluster(Vorn::Test::ClusterMfuFixture::OperatorMfuSql());
    Vorn::Test::LogCapture log;
    auto request = Request();
    // Every list entry gets its own placeholder, so one more than the limit makes SQLite reject
    // the statement. The repeated "0" is a valid rank, which lets the request pass the parameter
    // checks and fail only at the query.
    request->params.rankIds.assign(BoundValueLimit() + 1, "0");
    const auto& response = Handle(std::move(request), false);
    // An unknown cluster gives the same code, so the log text below is what shows that the query
    // itself failed.
    EXPECT_EQ(ErrorCode(response), 3305);
    EXPECT_FALSE(response.available);
    EXPECT_TRUE(log.Contains("Failed to query Kernel MFU data."));
}

}  // namespace
