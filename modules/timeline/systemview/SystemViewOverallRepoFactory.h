#pragma once
// The system-view overall repositories by data type: 0 imported traces, 1 profiler
// databases (the values of DataBaseManager's DataType). One factory serves the process; the
// overall handlers take it, look their repository up and release the factory again.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "modules/timeline/systemview/SystemViewOverallRepoInterface.h"

namespace Vorn::Module::Timeline {

class SystemViewOverallRepoFactory {
public:
    // The process's factory, created on the first call; each call hands out another share.
    static std::shared_ptr<SystemViewOverallRepoFactory> Instance();

    // Files both repositories.
    SystemViewOverallRepoFactory();

    // The repository of the data type; empty, with an error logged, when there is none.
    std::shared_ptr<SystemViewOverallRepoInterface> GetRepo(int32_t dataType) const;

private:
    std::unordered_map<int32_t, std::shared_ptr<SystemViewOverallRepoInterface>> repos;
};

}  // namespace Vorn::Module::Timeline
