#pragma once
// The operator database over kernel data imported from CSV files: every query reads the table
// "kernel_detail" (one row per kernel; durations and wait times in microseconds as reals,
// start times in nanoseconds). Rows whose accelerator_core is "TRELL" or "COMMUNICATION" are
// communication kernels, all others compute kernels.
//
// Counter (PMU) columns are the table's columns from "aicore_time_us_" on; their names come
// from the user's CSV header, so they pass a name pattern and enter statements only quoted.
//
// Frame: TextSummaryDataBase.cpp; categories and statistics: TextSummaryStatistics.cpp;
// detail and more-info rows: TextSummaryDetails.cpp; the Summary module's detail lists:
// TextSummaryDetailLists.cpp.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules/operator/VirtualSummaryDataBase.h"

namespace Vorn::Module::Summary {

class TextSummaryDataBase : public VirtualSummaryDataBase {
public:
    explicit TextSummaryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~TextSummaryDataBase() override;

    bool QueryComputeDetail(const Protocol::ComputeDetailParams& params,
                            std::vector<Protocol::ComputeDetailItem>& rows) override;
    bool QueryTotalNum(const std::string& accCore, int64_t& total) override;
    bool QueryCommunicationDetail(const Protocol::CommunicationDetailParams& params,
                                  std::vector<Protocol::CommunicationDetailItem>& rows) override;
    bool QueryCategory(const Protocol::OperatorCategoryReqParams& params, bool computeUnit,
                       std::vector<Protocol::OperatorDurationInfoRes>& entries) override;
    bool QueryStatistic(Protocol::OperatorStatisticReqParams& params,
                        Protocol::OperatorStatisticInfoResponse& response) override;
    bool QueryDetail(Protocol::OperatorStatisticReqParams& params,
                     Protocol::OperatorDetailInfoResponse& response) override;
    bool QueryDetailList(Protocol::OperatorStatisticReqParams& params, std::vector<Protocol::OperatorDetailInfoRes>& rows,
                         std::string& level, const std::string& baselineName) override;
    bool QueryMoreInfo(const Protocol::OperatorMoreInfoParams& params,
                       Protocol::OperatorMoreInfoResponse& response) override;
    bool QueryStatisticList(Protocol::OperatorStatisticReqParams& params,
                            std::vector<Protocol::OperatorStatisticInfoRes>& rows,
                            const std::string& baselineName) override;
    bool QueryMatmulKernels(std::vector<MatmulKernel>& kernels) override;

    // The counter columns of the table, cached once found; empty (and asked again next time)
    // when the table has no "aicore_time_us_". A name failing the pattern is logged and the
    // call gives none.
    std::set<std::string> GetPmuColumns();

    // Visible for testing: the statements as the queries build them.
    std::string GenerateCategorySql(const Protocol::OperatorCategoryReqParams& params) const;
    static std::string GenerateComputeUnitSql(const Protocol::OperatorCategoryReqParams& params);
    // " ORDER BY "<orderBy>" DESC|ASC" ("descend" -> DESC, anything else ASC) when orderBy is
    // one of `columns`; empty after an error line otherwise.
    static std::string GenerateSortSql(const std::string& orderBy, const std::string& order,
                                       const std::set<std::string>& columns);

private:
    // The detail statement of a top-K page or of every row.
    enum class DetailForm { TOP_K = 0, ALL_ROWS = 1 };

    bool QueryStatisticCount(const Protocol::OperatorStatisticReqParams& params, int64_t& total);
    std::string GenerateStatisticBaseSql(const Protocol::OperatorStatisticReqParams& params) const;
    std::string GenerateStatisticSql(const Protocol::OperatorStatisticReqParams& params) const;
    bool RunStatisticQuery(const std::string& sql, const Protocol::OperatorStatisticReqParams& params,
                           std::vector<Protocol::OperatorStatisticInfoRes>& rows, const std::string& baselineName);

    std::string GenerateDetailBaseSql(const Protocol::OperatorStatisticReqParams& params, DetailForm form,
                                      const std::set<std::string>& pmuNames) const;
    std::string GenerateDetailSql(const Protocol::OperatorStatisticReqParams& params,
                                  const std::set<std::string>& pmuNames) const;
    bool QueryDetailCount(const Protocol::OperatorStatisticReqParams& params, int64_t& total);
    // Prepares, binds and reads `sql`; the level of the rows read goes to `level`.
    bool RunDetailQuery(const std::string& sql, const Protocol::OperatorStatisticReqParams& params, DetailForm form,
                        const std::set<std::string>& pmuNames, std::vector<Protocol::OperatorDetailInfoRes>& rows,
                        std::string& level, const std::string& baselineName);
    bool QueryMoreInfoCount(const Protocol::OperatorMoreInfoParams& params, int64_t& total);
    std::string GenerateMoreInfoSql(const Protocol::OperatorMoreInfoParams& params,
                                    const std::set<std::string>& pmuNames) const;
};

}  // namespace Vorn::Module::Summary
