#pragma once
// Two services over the operator memory rows for the Memory module:
//   - the allocation time of an operator row, looked up by its row id first in the imported
//     "operator" table ("TEXT") and then in the profiler's "OP_MEMORY" ("PYTORCH_API"), for
//     the timeline slice that covers it;
//   - orderings of the operator view's rows by column key.
//
//   service.FindOperatorByAllocationTime(fileId, "7")  -> {"TEXT", 1200} or {"", 0}
//   std::sort(rows.begin(), rows.end(), OperatorMemoryService::GetComparatorByColumn("releaseTime", false));
//   // releases in increasing time, the rows never released ("N/A") last

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "modules/memory/MemoryTables.h"
#include "protocol/MemoryMessages.h"

namespace Vorn::Module::Memory {

// Where an operator's memory was allocated: the track kind of its source and the time.
struct OperatorAllocationTime {
    std::string metaType;  // "TEXT", "PYTORCH_API", or empty when nothing was found
    uint64_t allocationTime = 0;

    bool operator==(const OperatorAllocationTime&) const = default;
};

// Whether the first row sorts before the second.
using MemoryOperatorComparator = std::function<bool(const Protocol::MemoryOperator&, const Protocol::MemoryOperator&)>;

class OperatorMemoryService {
public:
    OperatorMemoryService(std::shared_ptr<OperatorTable> operatorTable, std::shared_ptr<OpMemoryTable> opMemoryTable);

    // The row whose rowid is `operatorId` (bound as text) in the file's memory database; an
    // imported row wins over a profiler row, even with a time of 0. ("", 0) and a warning when
    // neither table has it.
    OperatorAllocationTime FindOperatorByAllocationTime(const std::string& fileId, const std::string& operatorId);

    // The ordering of `column` (the "name" ordering for a key it does not know), reversed when
    // `descending`. Times are read as numbers ("12abc" -> 12, "abc" -> 0); a release time of
    // "N/A" is the largest. Equal keys compare false both ways.
    static MemoryOperatorComparator GetComparatorByColumn(std::string_view column, bool descending);
    // The numbers those orderings compare a time and a release time text by.
    static double TimeSortNumber(const std::string& text);
    static double ReleaseSortNumber(const std::string& text);

private:
    std::shared_ptr<OperatorTable> operatorTable;
    std::shared_ptr<OpMemoryTable> opMemoryTable;
};

}  // namespace Vorn::Module::Memory
