#pragma once
// "tableData/nameList" and "tableData/detail": the extra data tables an imported trace may
// carry, listed by its `data_table` catalogue and reached by position or through `data_link`.
// Table names come from those tables only, never from the request.

#include <memory>

#include "modules/timeline/TimelineRequestHandler.h"

namespace Vorn::Module::Timeline {

class QueryTableDataNameListHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

class QueryTableDataDetailHandler : public TimelineRequestHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Timeline
