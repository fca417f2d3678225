#pragma once
// The memory database over the memory tables of a profiler database, read in place and
// read-only: "MEMORY_RECORD" and "NPU_MEM" (curves), "NPU_MODULE_MEM" with "ENUM_MODULE"
// (components), "OP_MEMORY" with "STRING_IDS" (operators). Nothing is imported or written.
//
// Each view query first checks that its table exists (a missing one is no failure: success
// with nothing done, and a warning), then that the file is not one of the dravik tool's own
// databases (its per-file flag is 1), and only then writes its statement:
//   QueryMemoryView without "MEMORY_RECORD"        -> true, "Missing table MEMORY_RECORD ..."
//   QueryMemoryView on a dravik database (flag 0)  -> false, "Memory tab does not support dravik data."
// Sizes read in KB, memory in MB (bytes / 1048576), times in ms from the time base. There are
// no static operators: those four queries refuse without touching the database.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules/memory/VirtualMemoryDataBase.h"

namespace Vorn::Module::FullDb {

class DbMemoryDataBase : public Memory::VirtualMemoryDataBase {
public:
    explicit DbMemoryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbMemoryDataBase() override;

    const std::string& GetDeviceColumn() const { return deviceColumn; }
    const std::set<std::string>& GetTimeColumnKeys() const { return timeColumnKeys; }

    // Opens the existing file read-only (a missing file fails and is not created) and loads
    // its schema version; the device column is set either way.
    bool OpenDb(const std::string& path, bool clear) override;

    bool QueryMemoryType(std::string& type, std::vector<std::string>& graphIds) override;
    bool QueryMemoryResourceType(std::string& type) override;
    int64_t QueryOperatorDetail(const Protocol::MemoryOperatorParams& params,
                                std::vector<Protocol::MemoryOperator>& rows) override;
    bool QueryComponentDetail(const Protocol::MemoryComponentParams& params,
                              std::vector<Protocol::MemoryColumnAttr>& columns,
                              std::vector<Protocol::MemoryComponent>& rows) override;
    bool QueryMemoryView(const Protocol::MemoryViewParams& params, Protocol::MemoryViewData& result,
                         uint64_t fileOffset) override;
    int64_t QueryStaticOperatorDetail(const Protocol::StaticOperatorListParams& params,
                                      std::vector<Protocol::MemoryStaticOperator>& rows) override;
    bool QueryStaticOperatorGraph(const Protocol::MemoryStaticOperatorGraphRequest& params,
                                  Protocol::MemoryStaticOperatorGraphResponse& graph) override;
    bool QueryComponentsTotalNum(const Protocol::MemoryComponentParams& params, int64_t& count) override;
    bool QueryOperatorSize(const Protocol::MemoryOperatorSizeRequest& params, double& minSize,
                           double& maxSize) override;
    bool QueryStaticOperatorSize(const Protocol::MemoryStaticOperatorSizeRequest& params, double& minSize,
                                 double& maxSize) override;
    bool ReadOperatorTable(const Protocol::MemoryOperatorParams& params, std::vector<Protocol::MemoryOperator>& rows,
                           uint64_t fileOffset, const OperatorTableRead& read) override;
    bool QueryEntireComponentTable(const Protocol::MemoryComponentParams& params,
                                   std::vector<Protocol::MemoryComponent>& rows, uint64_t fileOffset) override;
    bool QueryEntireStaticOperatorTable(const Protocol::StaticOperatorListParams& params,
                                        std::vector<Protocol::MemoryStaticOperator>& rows) override;
    Memory::OperatorColumnForm GetOperatorColumnForm(const std::string& key, uint64_t timeBase) override;
    std::string OperatorRowsSource() const override;
    std::string OperatorTableName() const override;
    // "MEMORY_RECORD", "NPU_MODULE_MEM", "OP_MEMORY", "NPU_MEM" exist.
    Memory::MemoryTableFlags HasMemoryData() override;

    // Visible for testing: QueryOperatorDetail with the time base `minimum` + `offset`; a sum
    // beyond 64 bits fails (-1, logged).
    int64_t QueryOperatorDetailFrom(const Protocol::MemoryOperatorParams& params,
                                    std::vector<Protocol::MemoryOperator>& rows, uint64_t minimum, uint64_t offset);

private:
    // Whether a view query may run: its table exists (else `missingWarning` with the table
    // named), then the file is not a dravik database (else `dravikError`).
    enum class Served {
        YES,
        MISSING_TABLE,
        DRAVIK_DATA,
    };
    Served CheckServed(bool tableExists, const char* table, const char* missingWarning, const char* dravikError);
    bool IsDravikData();
    // The operator rows of the device with names from "STRING_IDS".
    std::string BuildOperatorSql(uint64_t timeBase);

protected:
    // The device column of the statements; set when the database is opened.
    std::string deviceColumn;
    // Operator column keys that hold a timestamp or a duration.
    std::set<std::string> timeColumnKeys;
};

}  // namespace Vorn::Module::FullDb
