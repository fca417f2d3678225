#pragma once
// The summary database over a profiler database read in place.

#include <memory>
#include <mutex>

#include "modules/operator/VirtualSummaryDataBase.h"

namespace Vorn::Module::FullDb {

class DbSummaryDataBase : public Summary::VirtualSummaryDataBase {
public:
    explicit DbSummaryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~DbSummaryDataBase() override;
};

}  // namespace Vorn::Module::FullDb
