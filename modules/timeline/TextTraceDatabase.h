#pragma once
// The trace database the system builds from imported JSON traces and other text data.

#include <memory>
#include <mutex>

#include "modules/timeline/VirtualTraceDatabase.h"

namespace Vorn::Module::Timeline {

class TextTraceDatabase : public VirtualTraceDatabase {
public:
    // Not opened here: the pool opens it with OpenDb.
    explicit TextTraceDatabase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~TextTraceDatabase() override;
};

}  // namespace Vorn::Module::Timeline
