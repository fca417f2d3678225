#pragma once
// The grouping behind the byte-alignment check of an imported trace: communication operator
// slices with the copy and reduce task slices that follow them in import order.
//
//   Memcpy_x, trellop_A, Memcpy_y, Reduce_z, trellop_B, Memcpy_w
//     -> trellop_A {memcpy: y, other: z}, trellop_B {memcpy: w}   (Memcpy_x precedes every operator)

#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "modules/communication/ByteAlignmentInfo.h"

namespace Vorn::Module::Timeline {

class TextAdvisorSql {
public:
    TextAdvisorSql() = delete;

    // Appends one operator per "trellop..." row with the task rows up to the next one; each
    // task's args must be a JSON object ("size(Byte)", "transport type", "link type" as texts),
    // or the task is logged and skipped. The last operator is appended whether or not any
    // operator row was seen, so rows without one give a single operator with an empty name.
    static void GroupCommunicationTasks(std::vector<Communication::ByteAlignmentOperatorInfo>& operators,
                                        const std::vector<std::pair<std::string, std::string>>& rows);
    // The member's text when `document` is an object whose member `key` is a JSON string;
    // empty otherwise.
    static std::string GetStringMember(const rapidjson::Value& document, const char* key);
};

}  // namespace Vorn::Module::Timeline
