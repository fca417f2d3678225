/*
 * Reads the device ids of NPU_INFO, by file id or on an open connection, and offers free functions
 * that all go through one shared repository.
 */
#include "modules/timeline/repository/NpuInfoRepo.h"

namespace Vorn::Module::Timeline {

namespace {

std::vector<uint64_t> IdsOf(const std::vector<NpuInfoPo>& rows)
{
    std::vector<uint64_t> ids;
    ids.reserve(rows.size());
    for (const NpuInfoPo& row : rows) {
        ids.push_back(row.id);
    }
    return ids;
}

}  // namespace

NpuInfoRepo::NpuInfoRepo() : table(std::make_unique<NpuInfoTable>()) {}

NpuInfoRepo::~NpuInfoRepo() = default;

std::vector<uint64_t> NpuInfoRepo::QueryNpuInfo(const std::string& fileId)
{
    // Grouping by id folds repeated rows of a device into one, which the single-device test
    // depends on.
    return IdsOf(table->Select("id").GroupBy("id").Find(fileId));
}

std::vector<uint64_t> NpuInfoRepo::QueryNpuInfo(sqlite3* connection)
{
    std::vector<NpuInfoPo> rows;
    table->Select("id").GroupBy("id").FindWithDatabase(connection, rows);
    return IdsOf(rows);
}

NpuInfoRepo& SharedNpuInfoRepo()
{
    // Built on the first call; the language makes that initialisation thread-safe.
    static NpuInfoRepo repository;
    return repository;
}

std::vector<uint64_t> QueryDeviceIds(const std::string& fileId)
{
    return SharedNpuInfoRepo().QueryNpuInfo(fileId);
}

bool IsSingleDevice(const std::string& fileId)
{
    // A failed read gives an empty list and so answers false, just like a file without devices.
    return QueryDeviceIds(fileId).size() == 1;
}

namespace TraceSql {

std::vector<uint64_t> QueryNpuIds(const std::string& fileId)
{
    return QueryDeviceIds(fileId);
}

bool HasSingleNpu(const std::string& fileId)
{
    return IsSingleDevice(fileId);
}

}  // namespace TraceSql

}  // namespace Vorn::Module::Timeline
