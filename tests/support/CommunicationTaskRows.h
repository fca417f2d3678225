#pragma once
// The byte-alignment grouping over rows held whole, for tests and fuzzers that check the
// import-order road against it: every row is fed to one CommunicationTaskGrouper in order.
// Each task's args must be a JSON object ("size(Byte)", "transport type", "link type" as
// texts), or the task is logged and skipped; the last operator is appended whether or not any
// operator row was seen, so rows without one give a single operator with an empty name.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/communication/ByteAlignmentInfo.h"
#include "modules/timeline/textdb/TextAdvisorSql.h"

namespace Vorn::Test {

inline void GroupCommunicationTasks(std::vector<Module::Communication::ByteAlignmentOperatorInfo>& operators,
                                    const std::vector<std::pair<std::string, std::string>>& rows)
{
    using Module::Timeline::CommunicationTaskGrouper;
    CommunicationTaskGrouper grouper(operators);
    for (const auto& [name, args] : rows) {
        grouper.AddRow(name, [&args = args] { return std::string_view(args); });
    }
    grouper.Finish();
}

}  // namespace Vorn::Test
