#include "modules/operator/TextSummaryDataBase.h"

#include <utility>

#include "framework/ServerLog.h"

namespace Vorn::Module::Summary {

namespace {

// No kernel CSV is imported yet, so no text project has operator data to read.
bool NoKernelTable()
{
    Server::ServerLog::Error("[Operator] Kernel details of text projects are not available yet.");
    return false;
}

}  // namespace

TextSummaryDataBase::TextSummaryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualSummaryDataBase(std::move(lock))
{
}

TextSummaryDataBase::~TextSummaryDataBase() = default;

bool TextSummaryDataBase::QueryComputeDetail(const Protocol::ComputeDetailParams&,
                                             std::vector<Protocol::ComputeDetailItem>&)
{
    return NoKernelTable();
}

bool TextSummaryDataBase::QueryTotalNum(const std::string&, int64_t&)
{
    return NoKernelTable();
}

bool TextSummaryDataBase::QueryCommunicationDetail(const Protocol::CommunicationDetailParams&,
                                                   std::vector<Protocol::CommunicationDetailItem>&)
{
    return NoKernelTable();
}

bool TextSummaryDataBase::QueryCategory(const Protocol::OperatorCategoryReqParams&, bool,
                                        std::vector<Protocol::OperatorDurationInfoRes>&)
{
    return NoKernelTable();
}

bool TextSummaryDataBase::QueryStatistic(Protocol::OperatorStatisticReqParams&,
                                         Protocol::OperatorStatisticInfoResponse&)
{
    return NoKernelTable();
}

bool TextSummaryDataBase::QueryDetail(Protocol::OperatorStatisticReqParams&, Protocol::OperatorDetailInfoResponse&)
{
    return NoKernelTable();
}

bool TextSummaryDataBase::QueryDetailList(Protocol::OperatorStatisticReqParams&,
                                          std::vector<Protocol::OperatorDetailInfoRes>&, std::string&,
                                          const std::string&)
{
    return NoKernelTable();
}

bool TextSummaryDataBase::QueryMoreInfo(const Protocol::OperatorMoreInfoParams&, Protocol::OperatorMoreInfoResponse&)
{
    return NoKernelTable();
}

bool TextSummaryDataBase::QueryStatisticList(Protocol::OperatorStatisticReqParams&,
                                             std::vector<Protocol::OperatorStatisticInfoRes>&, const std::string&)
{
    return NoKernelTable();
}

bool TextSummaryDataBase::QueryMatmulKernels(std::vector<MatmulKernel>&)
{
    return NoKernelTable();
}

}  // namespace Vorn::Module::Summary
