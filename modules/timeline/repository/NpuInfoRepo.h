#pragma once
// The accelerator devices a profiler database describes: the distinct ids of its "NPU_INFO".
//
//   NPU_INFO rows (0, "NPU 0"), (0, "NPU 0 again"), (3, "NPU 3")  ->  {0, 3}
//
// The repository keeps no state of its own; one shared instance serves every caller.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "database/NpuInfoTable.h"

namespace Vorn::Module::Timeline {

class NpuInfoRepo {
public:
    NpuInfoRepo();
    virtual ~NpuInfoRepo();

    NpuInfoRepo(const NpuInfoRepo&) = delete;
    NpuInfoRepo& operator=(const NpuInfoRepo&) = delete;

    // The device ids of the file's trace database, borrowed through the database manager, in
    // the order the database gives them. Empty when there are none or the read failed (the
    // table layer logs failures).
    virtual std::vector<uint64_t> QueryNpuInfo(const std::string& fileId);
    // The same over a connection the caller holds open.
    std::vector<uint64_t> QueryNpuInfo(sqlite3* connection);

private:
    std::unique_ptr<NpuInfoTable> table;
};

// The process-wide repository.
NpuInfoRepo& SharedNpuInfoRepo();
// The device ids of a file, and whether it holds exactly one device.
std::vector<uint64_t> QueryDeviceIds(const std::string& fileId);
bool IsSingleDevice(const std::string& fileId);

namespace TraceSql {

// The device ids of the profiler database the file id names (a rank or card id, or a path).
std::vector<uint64_t> QueryNpuIds(const std::string& fileId);
// True when that list holds exactly one id.
bool HasSingleNpu(const std::string& fileId);

}  // namespace TraceSql

}  // namespace Vorn::Module::Timeline
