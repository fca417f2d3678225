#pragma once
// "summary/queryComputeDetail" and "summary/queryCommunicationDetail": one page of a rank's
// compute (or communication) operators from the file's summary database, with the number of
// rows of the time flag. The order column reaches the statement only as one of the page's own
// column names; the database logs anything else and leaves the rows unordered.

#include <cstdint>
#include <string>

#include "modules/summary/handlers/SummaryRequestHandler.h"

namespace Vorn::Module::Summary {

inline constexpr int64_t MAX_DETAIL_PAGE_SIZE = 1000;
inline constexpr int64_t MAX_DETAIL_PAGE = 10000000000;

// The paging limits, then rankId and timeFlag (not empty), then orderBy and order.
bool CheckDetailParams(int64_t pageSize, int64_t currentPage, const std::string& rankId, const std::string& timeFlag,
                       const std::string& orderBy, const std::string& order);

class QueryComputeDetailInfoHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryCommunicationDetailHandler : public SummaryRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Summary
