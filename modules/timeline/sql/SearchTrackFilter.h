#pragma once
// One locked lane of a slice search, as the search handlers hand it to a trace database:
// the lane's keys, its kind and the window (absolute nanoseconds) the search keeps to.

#include <cstdint>
#include <string>

namespace Vorn::Module::Timeline {

struct SearchTrackFilter {
    std::string rankId;
    std::string processId;      // the lane's process key (a global thread id on host lanes)
    std::string threadId;       // the lane's thread key, without a python-stack prefix
    uint64_t trackId = 0;
    std::string metaType;       // a name of MetaTypeNames
    std::string queryMetaType;  // "PYTORCH_API_PYTHON_STACK" on python-stack lanes, else metaType
    bool isPythonStack = false;
    uint64_t lockStart = 0;
    uint64_t lockEnd = 0;
    std::string requestBaseText;
};

// The name the shared search statements use for it.
using SearchLockWindow = SearchTrackFilter;

}  // namespace Vorn::Module::Timeline
