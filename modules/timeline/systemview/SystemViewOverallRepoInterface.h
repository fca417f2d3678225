#pragma once
// What the system-view overall statistics ask of one kind of rank data (imported traces or
// profiler databases).

namespace Vorn::Module::Timeline {

class SystemViewOverallRepoInterface {
public:
    virtual ~SystemViewOverallRepoInterface() = default;
};

}  // namespace Vorn::Module::Timeline
