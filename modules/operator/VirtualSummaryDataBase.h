#pragma once
// The operator database of one rank: what the operator views, the Summary module's detail
// pages and the Communication module's contention analysis read about the rank's kernels and
// communication operators. Two implementations: kernel data imported from CSV
// (Summary::TextSummaryDataBase) and a profiler database read in place
// (FullDb::DbSummaryDataBase). One shared object per database path, handed out by the
// database manager; any number of threads may query it at once.
//
// Every operation returns true when it ran (also with no rows) and false after a log line
// when it failed; nothing is thrown to the caller.
//
// Shared conventions of both implementations:
//   top-K    the inner query ends "LIMIT ?" bound to topK (-1: no limit);
//   order    an orderBy passing IsValidName, with a non-empty order, appends
//            " ORDER by <orderBy> ASC|DESC" ("ascend" -> ASC, anything else DESC); a failing
//            one is logged and the rows come unordered;
//   paging   " LIMIT ? OFFSET ?" last, bound to pageSize and (current - 1) * pageSize;
//   folding  a category result keeps the first 50 rows; from the 51st on the 50th entry is
//            renamed "Others" and takes each further duration.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "database/SharedDatabase.h"
#include "database/SqliteHandle.h"
#include "modules/operator/DetailComparison.h"
#include "modules/operator/OperatorStatement.h"
#include "protocol/OperatorMessages.h"
#include "protocol/SummaryMessages.h"

namespace Vorn::Module::Summary {

// One matrix-multiplication kernel: start and duration in microseconds.
struct MatmulKernel {
    std::string name;
    double startTime = 0;
    double duration = 0;
};

// "rankId=<r>, deviceId=<d>, group=<normalized group>[, baselineName=<b>]".
std::string BuildLogContext(const Protocol::OperatorCategoryReqParams& params, const std::string& baselineName);
std::string BuildLogContext(const Protocol::OperatorStatisticReqParams& params, const std::string& baselineName);
std::string BuildLogContext(const Protocol::OperatorMoreInfoParams& params, const std::string& baselineName);

// Replaces `response.data` with `rows`, each as the compare side of a row (no baseline).
void SetCompareRows(std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                    Protocol::OperatorStatisticInfoResponse& response);

class VirtualSummaryDataBase : public SharedDatabase {
public:
    static constexpr int32_t MAX_CATEGORY_COUNT = 50;

    // `pathLock` is the lock the manager keeps for the database path; nothing is opened.
    explicit VirtualSummaryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~VirtualSummaryDataBase() override;

    // The ten operations, in this order.
    virtual bool QueryComputeDetail(const Protocol::ComputeDetailParams& params,
                                    std::vector<Protocol::ComputeDetailItem>& rows) = 0;
    virtual bool QueryTotalNum(const std::string& accCore, int64_t& total) = 0;
    virtual bool QueryCommunicationDetail(const Protocol::CommunicationDetailParams& params,
                                          std::vector<Protocol::CommunicationDetailItem>& rows) = 0;
    // `entries` is replaced.
    virtual bool QueryCategory(const Protocol::OperatorCategoryReqParams& params, bool computeUnit,
                               std::vector<Protocol::OperatorDurationInfoRes>& entries) = 0;
    // total and data are replaced.
    virtual bool QueryStatistic(Protocol::OperatorStatisticReqParams& params,
                                Protocol::OperatorStatisticInfoResponse& response) = 0;
    virtual bool QueryDetail(Protocol::OperatorStatisticReqParams& params,
                             Protocol::OperatorDetailInfoResponse& response) = 0;
    // Rows are appended; `level` is the level of these rows. The counter headers of these
    // rows are then GetPmuHeaders().
    virtual bool QueryDetailList(Protocol::OperatorStatisticReqParams& params,
                                 std::vector<Protocol::OperatorDetailInfoRes>& rows, std::string& level,
                                 const std::string& baselineName) = 0;
    virtual bool QueryMoreInfo(const Protocol::OperatorMoreInfoParams& params,
                               Protocol::OperatorMoreInfoResponse& response) = 0;
    // Rows are appended; `baselineName` only enters the log context.
    virtual bool QueryStatisticList(Protocol::OperatorStatisticReqParams& params,
                                    std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                                    const std::string& baselineName) = 0;
    // Rows are appended, earliest first.
    virtual bool QueryMatmulKernels(std::vector<MatmulKernel>& kernels) = 0;

    // What a detail export is handed: the counter headers once, before the first row, then
    // each row in page order; a false from `row` ends the walk early, which is no failure.
    // A walk that can write the group's CSV lines (DetailLineLayoutOf) straight from its
    // statement hands each whole line, "\n" included, to `line` instead, when it is set.
    struct DetailRowSink {
        std::function<void(const std::set<std::string>& headers)> headers;
        std::function<bool(const Protocol::OperatorDetailInfoRes& row)> row;
        std::function<bool(std::string_view line)> line;
    };
    static constexpr int64_t EXPORT_PAGE_ROWS = 1000;
    // Every row of QueryDetail's query, paging aside, in page order. By default page after page
    // of EXPORT_PAGE_ROWS rows through QueryDetail; false when a page fails.
    virtual bool WalkDetailRows(Protocol::OperatorStatisticReqParams& params, const DetailRowSink& sink);

    // ---- One side of the comparison of "operator/details" (DetailComparison.h) ----

    // The rows QueryDetailList gives, narrow, as one side of a comparison, and the level
    // and counter headers it leaves; false where QueryDetailList fails. By default the side
    // holds the whole rows of QueryDetailList.
    virtual bool ReadDetailPairSide(Protocol::OperatorStatisticReqParams& params, const std::string& baselineName,
                                    DetailPairSide& side, std::string& level);
    // Whether a side of `params` is read in two steps that a kept side can share: its rows
    // (ReadDetailPairRows, which leaves nothing else behind) and what a read of the list leaves
    // of the level and headers (NoteDetailPairSide). ReadDetailPairSide is the two together.
    virtual bool KeepsDetailPairRows(const Protocol::OperatorStatisticReqParams& /*params*/) { return false; }
    virtual bool ReadDetailPairRows(const Protocol::OperatorStatisticReqParams& /*params*/,
                                    const std::string& /*baselineName*/, DetailPairSide& /*side*/)
    {
        return false;
    }
    virtual bool NoteDetailPairSide(Protocol::OperatorStatisticReqParams& /*params*/,
                                    const std::string& /*baselineName*/, const DetailPairSide& /*side*/,
                                    std::string& /*level*/)
    {
        return false;
    }
    // The detail rows of a side's `ids`, in that order, as QueryDetailList gives them; a row
    // that is gone reads as nothing. For a side not read whole.
    virtual bool ReadDetailRowsOfIds(const Protocol::OperatorStatisticReqParams& params,
                                     const std::vector<int64_t>& ids,
                                     std::vector<std::optional<Protocol::OperatorDetailInfoRes>>& rows);
    // What QueryDetailList leaves of the counter headers, read without its rows: the
    // headers GetPmuHeaders() then gives.
    virtual std::set<std::string> DetailListHeaders(Protocol::OperatorStatisticReqParams& params,
                                                    const std::string& baselineName);
    // What the detail rows depend on besides the request and the file (the time base their
    // start times count from, ...).
    virtual std::string DetailRowsContext() { return ""; }
    // What a side read by ReadDetailPairSide depends on besides the file, device, group and
    // filters: by default the context and the request's order, by which the list is read.
    virtual std::string DetailPairKey(const Protocol::OperatorStatisticReqParams& params);
    // False, after the list's own log line, where QueryDetailList would fail for the request's
    // order (a side whose order the key leaves out).
    virtual bool CheckDetailListOrder(Protocol::OperatorStatisticReqParams& /*params*/,
                                      const std::string& /*baselineName*/)
    {
        return true;
    }
    // The level of QueryDetailList's first row in the request's order, for a side that follows
    // it and whose rows differ in having a shape; false when it cannot be read.
    virtual bool DetailListLevelInOrder(Protocol::OperatorStatisticReqParams& /*params*/,
                                        const std::string& /*baselineName*/, DetailListLevel& /*level*/)
    {
        return true;
    }
    // ---- One side of the comparison of "operator/statistic" ----

    // Whether QueryStatisticList gives its rows in the request's order (its statement orders
    // by it): of two rows with one match key, the later one is compared.
    virtual bool StatisticListFollowsOrder() { return true; }
    // False, after the list's own log line, where QueryStatisticList would fail for the
    // request's order.
    virtual bool CheckStatisticListOrder(Protocol::OperatorStatisticReqParams& /*params*/,
                                         const std::string& /*baselineName*/)
    {
        return true;
    }

    // The level QueryDetailList gives for rows of `level` (`current` when it read none), as
    // it leaves the remembered level.
    std::string NoteDetailListLevel(DetailListLevel level, const std::string& current);

    // A copy of the counter headers that go with the last detail or more-info result.
    std::set<std::string> GetPmuHeaders();
    // The devices whose kernels the database holds, where it can tell them cheaply; empty
    // otherwise.
    virtual std::set<std::string> QueryDeviceIds() { return {}; }

protected:
    // Prepares `sql` into `statement`; false after one of three error lines (closed
    // database, preparation failure, no statement in the text).
    bool PrepareSql(const std::string& sql, SqliteStatementHandle& statement, const std::string& operation,
                    const std::string& purpose, const std::string& databaseDescription, const std::string& logContext);
    // False, after an error line, when the statement's last step ended in an error: a file
    // that became unreadable gives a failed query, not an empty page.
    bool ReadSucceeded(const OperatorStatement& statement, const std::string& operation, const std::string& purpose,
                       const std::string& databaseDescription, const std::string& logContext);
    // The same for the statements without a log context: `failureText` and SQLite's message.
    bool ReadSucceeded(const OperatorStatement& statement, const char* failureText);
    // Communication rows carry every counter column empty: ordered by one of `pmuNames`, they
    // are all equal and keep the order they come in, the order the query gives without one.
    static Protocol::OperatorStatisticReqParams WithoutCounterOrderOfCommunication(
        const Protocol::OperatorStatisticReqParams& params, const std::set<std::string>& pmuNames);
    // Appends the ordering of the conventions above; `operation` names the query in the
    // warning of a refused orderBy ("QueryStatistic" or "QueryDetail").
    static void AppendOrderBy(std::string& sql, const std::string& orderBy, const std::string& order,
                              const std::string& operation, const std::string& rankId, const std::string& group);
    // Adds one duration row to a category result by the folding rule.
    void FoldCategoryRow(std::vector<Protocol::OperatorDurationInfoRes>& entries, std::string name,
                         double duration) const;
    // The level of rows just read ("l0"/"l1"), given their first row (null for none): its
    // input shape decides and is remembered; without rows, the remembered level. Call with
    // resultMutex_ held.
    std::string LevelOfRows(const Protocol::OperatorDetailInfoRes* firstRow);

    // Guards isLevel0_, pmuHeaders_ and what an implementation caches beside them.
    std::mutex resultMutex_;
    bool isLevel0_ = true;
    std::set<std::string> pmuHeaders_;
    int32_t maxCategoryCount_ = MAX_CATEGORY_COUNT;
};

}  // namespace Vorn::Module::Summary
