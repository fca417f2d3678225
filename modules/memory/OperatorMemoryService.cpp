/*
 * Looks up when an operator row was allocated and supplies the row orderings of the operator view.
 * The lookup asks two tables in turn through one template and reports which of them answered. The
 * orderings sit in one table of comparators keyed by column, built at first use and only read
 * afterwards; a descending order wraps the stored comparator with its arguments swapped. The
 * text-to-number helpers behind the time orderings are also exposed as static methods, so that
 * OperatorPairing can sort its differences by the same numbers.
 */
#include "modules/memory/OperatorMemoryService.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/NumberUtil.h"
#include "framework/ServerLog.h"
#include "modules/timeline/tracedb/MetaTypeNames.h"

namespace Vorn::Module::Memory {

namespace {

using Protocol::MemoryOperator;

// The leading number of a time text; 0 for none (and for a NaN, which no order could hold).
double TimeNumber(const std::string& text)
{
    const double value = StringUtil::StringToFloat<double>(text, false);
    // NaN compares false with every number, so it would count as tied with all of them and break
    // the strict weak ordering std::sort requires.
    return std::isnan(value) ? 0.0 : value;
}

// A release time: "N/A" (never released) after every number.
double ReleaseNumber(const std::string& text)
{
    // The largest double puts unreleased rows last when ascending and first when descending. Only
    // the exact text "N/A" counts; "NA" goes to TimeNumber like any other text.
    return text == "N/A" ? std::numeric_limits<double>::max() : TimeNumber(text);
}

// Builds a comparator from a key reader. The reader runs twice per comparison, so time texts are
// parsed anew each time; the readers of string columns return references to avoid a copy per call.
template <typename Key>
MemoryOperatorComparator By(Key key)
{
    return [key](const MemoryOperator& a, const MemoryOperator& b) { return key(a) < key(b); };
}

const std::map<std::string, MemoryOperatorComparator, std::less<>>& Comparators()
{
    static const std::map<std::string, MemoryOperatorComparator, std::less<>> comparators{
        {"name", By([](const MemoryOperator& row) -> const std::string& { return row.name; })},
        {"size", By([](const MemoryOperator& row) { return row.size; })},
        {"allocationTime", By([](const MemoryOperator& row) { return TimeNumber(row.allocationTime); })},
        {"releaseTime", By([](const MemoryOperator& row) { return ReleaseNumber(row.releaseTime); })},
        {"duration", By([](const MemoryOperator& row) { return row.duration; })},
        {"activeReleaseTime", By([](const MemoryOperator& row) { return ReleaseNumber(row.activeReleaseTime); })},
        {"activeDuration", By([](const MemoryOperator& row) { return row.activeDuration; })},
        {"allocationTotalAllocated", By([](const MemoryOperator& row) { return row.allocationTotalAllocated; })},
        {"allocationTotalReserved", By([](const MemoryOperator& row) { return row.allocationTotalReserved; })},
        {"allocationTotalActive", By([](const MemoryOperator& row) { return row.allocationTotalActive; })},
        {"releaseTotalAllocated", By([](const MemoryOperator& row) { return row.releaseTotalAllocated; })},
        {"releaseTotalReserved", By([](const MemoryOperator& row) { return row.releaseTotalReserved; })},
        {"releaseTotalActive", By([](const MemoryOperator& row) { return row.releaseTotalActive; })},
        {"streamPtr", By([](const MemoryOperator& row) -> const std::string& { return row.streamPtr; })},
        {"deviceId", By([](const MemoryOperator& row) -> const std::string& { return row.deviceId; })},
    };
    return comparators;
}

// The allocation time of the row `operatorId` of `table`, when it has the row.
template <typename Table>
std::optional<uint64_t> AllocationTimeOf(Table& table, const std::string& fileId, const std::string& operatorId)
{
    std::vector<typename Table::Record> rows;
    table.Select("allocationTime").Equal("rowid", operatorId).OrderBy("allocationTime", 0).FindInto(fileId, rows);
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.front().allocationTime;
}

std::string MetaTypeName(Protocol::MetaType type)
{
    return Protocol::GetMetaTypeName(Protocol::MetaTypeValue(type)).value_or("");
}

}  // namespace

OperatorMemoryService::OperatorMemoryService(std::shared_ptr<OperatorTable> operators,
                                             std::shared_ptr<OpMemoryTable> opMemory)
    : operatorTable(std::move(operators)), opMemoryTable(std::move(opMemory))
{
}

OperatorAllocationTime OperatorMemoryService::FindOperatorByAllocationTime(const std::string& fileId,
                                                                           const std::string& operatorId)
{
    // The condition tests whether the optional holds a value, not the value itself, so an
    // allocation time of 0 in the first table still ends the search here.
    if (const auto imported = AllocationTimeOf(*operatorTable, fileId, operatorId)) {
        return {MetaTypeName(Protocol::MetaType::Text), *imported};
    }
    if (const auto profiled = AllocationTimeOf(*opMemoryTable, fileId, operatorId)) {
        return {MetaTypeName(Protocol::MetaType::PytorchApi), *profiled};
    }
    Server::ServerLog::Warn("Failed to query operator allocation time, id is: ", operatorId);
    return {};
}

double OperatorMemoryService::TimeSortNumber(const std::string& text)
{
    return TimeNumber(text);
}

double OperatorMemoryService::ReleaseSortNumber(const std::string& text)
{
    return ReleaseNumber(text);
}

MemoryOperatorComparator OperatorMemoryService::GetComparatorByColumn(std::string_view column, bool descending)
{
    const auto& comparators = Comparators();
    const auto found = comparators.find(column);
    // The "name" entry has to stay in the table, since at() throws when its key is absent.
    MemoryOperatorComparator comparator = found != comparators.end() ? found->second : comparators.at("name");
    if (!descending) {
        return comparator;
    }
    // Swapping the arguments keeps equal keys false both ways; negating the result would make them
    // true both ways, which std::sort does not allow. The comparator is captured by value, so the
    // returned function does not depend on this call's locals.
    return [comparator](const MemoryOperator& a, const MemoryOperator& b) { return comparator(b, a); };
}

}  // namespace Vorn::Module::Memory
