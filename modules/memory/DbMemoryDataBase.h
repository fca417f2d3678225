#pragma once
// The memory database over the memory tables of a profiler database read in place.
// Until its statements are written every view query refuses (false, -1), and the table
// flags are all false.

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
    bool QueryEntireOperatorTable(const Protocol::MemoryOperatorParams& params,
                                  std::vector<Protocol::MemoryOperator>& rows, uint64_t fileOffset) override;
    bool QueryEntireComponentTable(const Protocol::MemoryComponentParams& params,
                                   std::vector<Protocol::MemoryComponent>& rows, uint64_t fileOffset) override;
    bool QueryEntireStaticOperatorTable(const Protocol::StaticOperatorListParams& params,
                                        std::vector<Protocol::MemoryStaticOperator>& rows) override;
    void GetOperatorColumnSql(const std::string& key, uint64_t timeBase, std::string& expression,
                              std::string& alias) override;
    Memory::MemoryTableFlags HasMemoryData() override;

protected:
    // The device column of the statements; set when the database is opened.
    std::string deviceColumn;
    // Operator column keys that hold a timestamp or a duration.
    std::set<std::string> timeColumnKeys;
};

}  // namespace Vorn::Module::FullDb
