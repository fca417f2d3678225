#pragma once
// Typed readers of the per-operator memory rows of a file's memory database: "OP_MEMORY" of a
// profiler database and "operator" of an imported one. They build queries as every table of
// the query template does, and run them on the file's memory database instead of its trace
// database:
//
//   std::vector<OperatorPO> rows;
//   operatorTable.Select("allocationTime").Equal("rowid", std::string("7")).OrderBy("allocationTime", 0)
//                .FindInto(fileId, rows);
//   // SELECT allocationTime FROM operator WHERE 1 = 1  AND rowid = ?  ORDER BY allocationTime ASC

#include <cstdint>
#include <memory>
#include <string>

#include "database/Table.h"
#include "protocol/OperatorMemoryFields.h"

namespace Vorn::Module::Memory {

// A table of the file's memory database (no rows and a count of 0 for a file without one).
template <typename PO>
class MemoryTable : public Timeline::Table<PO> {
protected:
    std::shared_ptr<Database> GetQueryDatabase(const std::string& fileId) override;
};

// One row of "OP_MEMORY": every column as an unsigned integer ("name" is a "STRING_IDS" id).
struct OpMemoryPO {
    uint64_t rowid = 0;
    uint64_t name = 0;
    uint64_t size = 0;
    uint64_t allocationTime = 0;
    uint64_t releaseTime = 0;
    uint64_t duration = 0;
    uint64_t activeReleaseTime = 0;
    uint64_t activeDuration = 0;
    uint64_t allocationTotalAllocated = 0;
    uint64_t allocationTotalReserved = 0;
    uint64_t allocationTotalActive = 0;
    uint64_t releaseTotalAllocated = 0;
    uint64_t releaseTotalReserved = 0;
    uint64_t releaseTotalActive = 0;
    uint64_t streamPtr = 0;
    uint64_t deviceId = 0;
};

// One row of "operator" (its "deviceId" is not mapped).
struct OperatorPO : Protocol::OperatorMemoryFields<uint64_t> {
    uint64_t rowid = 0;
};

class OpMemoryTable : public MemoryTable<OpMemoryPO> {
public:
    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

class OperatorTable : public MemoryTable<OperatorPO> {
public:
    const ColumnMappers& GetColumnMappers() const override;
    const std::string& GetTableName() const override;
};

extern template class MemoryTable<OpMemoryPO>;
extern template class MemoryTable<OperatorPO>;

}  // namespace Vorn::Module::Memory
