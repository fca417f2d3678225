#pragma once
// The memory database over the memory tables of a profiler database read in place.

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "modules/memory/VirtualMemoryDataBase.h"

namespace Vorn::Module::FullDb {

class DbMemoryDataBase : public Memory::VirtualMemoryDataBase {
public:
    explicit DbMemoryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbMemoryDataBase() override;

    const std::string& GetDeviceColumn() const { return deviceColumn; }
    const std::set<std::string>& GetTimeColumnKeys() const { return timeColumnKeys; }

protected:
    // The device column of the statements; set when the database is opened.
    std::string deviceColumn;
    // Operator column keys that hold a timestamp or a duration.
    std::set<std::string> timeColumnKeys;
};

}  // namespace Vorn::Module::FullDb
