#pragma once
// The grouping behind the byte-alignment check of an imported trace: communication operator
// slices with the copy and reduce task slices that follow them in import order.
//
//   Memcpy_x, trellop_A, Memcpy_y, Reduce_z, trellop_B, Memcpy_w
//     -> trellop_A {memcpy: y, other: z}, trellop_B {memcpy: w}   (Memcpy_x precedes every operator)

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include "modules/communication/ByteAlignmentInfo.h"

namespace Vorn::Module::Timeline {

// The grouping fed one row at a time, in import order, so that a reader need not keep the
// rows: operator rows by name only, task rows with their args.
class CommunicationTaskGrouper {
public:
    explicit CommunicationTaskGrouper(std::vector<Communication::ByteAlignmentOperatorInfo>& operators)
        : operators(operators)
    {
    }

    // True for the rows that start an operator ("trellop..."); any other row is a task.
    static bool IsOperator(std::string_view name);
    // One row in import order: an operator row starts an operator, any other joins the current
    // one. `readArgs()` gives a task's args; it is not called for a task before any operator,
    // which joins nothing.
    template <typename ReadArgs>
    void AddRow(std::string_view name, ReadArgs readArgs)
    {
        if (IsOperator(name)) {
            AddOperator(name);
        } else if (inside) {
            AddTask(name, readArgs());
        }
    }
    // Appends the last operator (a nameless one when none came).
    void Finish();

private:
    void AddOperator(std::string_view name);
    void AddTask(std::string_view name, std::string_view args);
    // False (logged) when the args are no JSON object.
    bool ReadTask(const std::string& args, Communication::ByteAlignmentTaskInfo& task);

    std::vector<Communication::ByteAlignmentOperatorInfo>& operators;
    Communication::ByteAlignmentOperatorInfo current;
    bool inside = false;
    std::string argsText;  // reused: every task's args are parsed from here
    rapidjson::Reader reader;  // reused with its stack
};

class TextAdvisorSql {
public:
    TextAdvisorSql() = delete;

    // The member's text when `document` is an object whose member `key` is a JSON string;
    // empty otherwise.
    static std::string GetStringMember(const rapidjson::Value& document, const char* key);
};

}  // namespace Vorn::Module::Timeline
