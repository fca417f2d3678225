#pragma once
// The platform database over a profiler database read in place.

#include <memory>
#include <mutex>

#include "modules/numa/VirtualPlatformDataBase.h"

namespace Vorn::Module::FullDb {

class DbPlatformDataBase : public Platform::VirtualPlatformDataBase {
public:
    explicit DbPlatformDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbPlatformDataBase() override;
};

}  // namespace Vorn::Module::FullDb
