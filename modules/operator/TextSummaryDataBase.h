#pragma once
// The operator database over kernel data imported from CSV files.

#include <memory>
#include <mutex>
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
};

}  // namespace Vorn::Module::Summary
