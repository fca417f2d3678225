// The byte-alignment grouping of an imported trace: slice names and their args (outside JSON
// from the trace files) folded into communication operators with their copy and reduce tasks.
// The input is one row per line; the line's first byte picks the name and the rest is the
// args text:
//   't' -> "trellop_<n>"   'm' -> "Memcpy_<n>"   'r' -> "Reduce_<n>"   anything else -> "Add"
//   input "t\nm{\"size(Byte)\":\"4096\"}" -> one operator "trellop_0" with one memcpy task.
// Beyond "no crash": one operator per operator row (one unnamed operator when there is none),
// each named by its row, never more tasks than task rows, and every task's members as the
// parsed document gives them (a task only where the args parse to an object).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/JsonUtil.h"
#include "common/NumberUtil.h"
#include "fuzz/FuzzSupport.h"
#include "modules/timeline/textdb/TextAdvisorSql.h"
#include "tests/support/CommunicationTaskRows.h"

using namespace Vorn;

namespace {

std::vector<std::pair<std::string, std::string>> ReadRows(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> rows;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        const std::string number = std::to_string(rows.size());
        const char kind = line.empty() ? ' ' : line[0];
        const std::string name = kind == 't'   ? "trellop_" + number
                                 : kind == 'm' ? "Memcpy_" + number
                                 : kind == 'r' ? "Reduce_" + number
                                               : "Add";
        rows.emplace_back(name, line.empty() ? "" : line.substr(1));
        start = end + 1;
    }
    return rows;
}

// The grouping as the parsed documents give it, the reference for the one under test.
std::vector<Module::Communication::ByteAlignmentOperatorInfo> GroupByDocuments(
    const std::vector<std::pair<std::string, std::string>>& rows)
{
    using Module::Timeline::TextAdvisorSql;
    std::vector<Module::Communication::ByteAlignmentOperatorInfo> operators;
    Module::Communication::ByteAlignmentOperatorInfo current;
    bool inside = false;
    for (const auto& [name, args] : rows) {
        if (name.rfind("trellop", 0) == 0) {
            if (inside) {
                operators.push_back(std::move(current));
            }
            current = {name, {}, {}};
            inside = true;
            continue;
        }
        std::string error;
        const auto document = JsonUtil::TryParse(args, error);
        if (!inside || !document || !document->IsObject()) {
            continue;
        }
        const auto size = StringUtil::StringToInt<int64_t>(TextAdvisorSql::GetStringMember(*document, "size(Byte)"));
        auto& tasks = name.rfind("Memcpy", 0) == 0 ? current.memcpyTasks : current.reduceTasks;
        tasks.push_back({size < 0 ? 0 : static_cast<uint64_t>(size),
                         TextAdvisorSql::GetStringMember(*document, "transport type"),
                         TextAdvisorSql::GetStringMember(*document, "link type")});
    }
    operators.push_back(std::move(current));
    return operators;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::PrepareBackend();
    const auto rows = ReadRows(Fuzz::TextOf(data, size));
    std::vector<Module::Communication::ByteAlignmentOperatorInfo> operators;
    Test::GroupCommunicationTasks(operators, rows);

    std::vector<std::string> operatorNames;
    size_t taskRows = 0;
    for (const auto& [name, args] : rows) {
        if (name.rfind("trellop", 0) == 0) {
            operatorNames.push_back(name);
        } else {
            ++taskRows;
        }
    }
    if (operatorNames.empty()) {
        operatorNames.emplace_back();
    }
    if (operators.size() != operatorNames.size()) {
        Fuzz::Fail("one operator per operator row expected");
    }
    size_t tasks = 0;
    for (size_t i = 0; i < operators.size(); ++i) {
        if (operators[i].name != operatorNames[i]) {
            Fuzz::Fail("an operator carries another row's name");
        }
        tasks += operators[i].memcpyTasks.size() + operators[i].reduceTasks.size();
    }
    if (tasks > taskRows) {
        Fuzz::Fail("more tasks than task rows");
    }
    if (operators != GroupByDocuments(rows)) {
        Fuzz::Fail("a task's members differ from the parsed document's");
    }
    return 0;
}
