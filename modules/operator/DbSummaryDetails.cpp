// The detail and more-info rows over a profiler database.

#include "framework/ServerLog.h"
#include "modules/operator/DbSummaryDataBase.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

bool DbSummaryDataBase::QueryDetail(Protocol::OperatorStatisticReqParams& /*params*/,
                                    Protocol::OperatorDetailInfoResponse& /*response*/)
{
    ServerLog::Error("[Operator][QueryDetail] Detail rows of profiler databases are not available yet.");
    return false;
}

bool DbSummaryDataBase::QueryDetailList(Protocol::OperatorStatisticReqParams& /*params*/,
                                        std::vector<Protocol::OperatorDetailInfoRes>& /*rows*/, std::string& /*level*/,
                                        const std::string& /*baselineName*/)
{
    ServerLog::Error("[Operator][QueryDetail] Detail rows of profiler databases are not available yet.");
    return false;
}

bool DbSummaryDataBase::QueryMoreInfo(const Protocol::OperatorMoreInfoParams& /*params*/,
                                      Protocol::OperatorMoreInfoResponse& /*response*/)
{
    ServerLog::Error("[Operator][QueryMoreInfo] More-info rows of profiler databases are not available yet.");
    return false;
}

}  // namespace Vorn::Module::FullDb
