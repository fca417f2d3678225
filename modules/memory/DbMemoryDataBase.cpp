#include "modules/memory/DbMemoryDataBase.h"

#include <utility>

#include "framework/ServerLog.h"

namespace Vorn::Module::FullDb {

namespace {

bool NotServed()
{
    Server::ServerLog::Warn("[Memory]Memory views of profiler databases are not served yet.");
    return false;
}

}  // namespace

DbMemoryDataBase::DbMemoryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : Memory::VirtualMemoryDataBase(std::move(lock)),
      timeColumnKeys{"allocationTime", "releaseTime", "activeReleaseTime", "duration", "activeDuration"}
{
}

DbMemoryDataBase::~DbMemoryDataBase() = default;

bool DbMemoryDataBase::QueryMemoryType(std::string& type, std::vector<std::string>& graphIds)
{
    return ExecuteMemoryTypeQuery(type, graphIds);
}

bool DbMemoryDataBase::QueryMemoryResourceType(std::string& type)
{
    type = "Pytorch";
    return true;
}

int64_t DbMemoryDataBase::QueryOperatorDetail(const Protocol::MemoryOperatorParams&,
                                              std::vector<Protocol::MemoryOperator>&)
{
    return NotServed() ? 0 : -1;
}

bool DbMemoryDataBase::QueryComponentDetail(const Protocol::MemoryComponentParams&,
                                            std::vector<Protocol::MemoryColumnAttr>&,
                                            std::vector<Protocol::MemoryComponent>&)
{
    return NotServed();
}

bool DbMemoryDataBase::QueryMemoryView(const Protocol::MemoryViewParams&, Protocol::MemoryViewData&, uint64_t)
{
    return NotServed();
}

int64_t DbMemoryDataBase::QueryStaticOperatorDetail(const Protocol::StaticOperatorListParams&,
                                                    std::vector<Protocol::MemoryStaticOperator>&)
{
    return -1;
}

bool DbMemoryDataBase::QueryStaticOperatorGraph(const Protocol::MemoryStaticOperatorGraphRequest&,
                                                Protocol::MemoryStaticOperatorGraphResponse&)
{
    return false;
}

bool DbMemoryDataBase::QueryComponentsTotalNum(const Protocol::MemoryComponentParams&, int64_t&)
{
    return NotServed();
}

bool DbMemoryDataBase::QueryOperatorSize(const Protocol::MemoryOperatorSizeRequest&, double&, double&)
{
    return NotServed();
}

bool DbMemoryDataBase::QueryStaticOperatorSize(const Protocol::MemoryStaticOperatorSizeRequest&, double&, double&)
{
    return false;
}

bool DbMemoryDataBase::QueryEntireOperatorTable(const Protocol::MemoryOperatorParams&,
                                                std::vector<Protocol::MemoryOperator>&, uint64_t)
{
    return NotServed();
}

bool DbMemoryDataBase::QueryEntireComponentTable(const Protocol::MemoryComponentParams&,
                                                 std::vector<Protocol::MemoryComponent>&, uint64_t)
{
    return NotServed();
}

bool DbMemoryDataBase::QueryEntireStaticOperatorTable(const Protocol::StaticOperatorListParams&,
                                                      std::vector<Protocol::MemoryStaticOperator>&)
{
    return false;
}

void DbMemoryDataBase::GetOperatorColumnSql(const std::string& key, uint64_t, std::string& expression,
                                            std::string& alias)
{
    expression = key;
    alias = key == "id" ? key : "_" + key;
}

Memory::MemoryTableFlags DbMemoryDataBase::HasMemoryData()
{
    return {};
}

}  // namespace Vorn::Module::FullDb
