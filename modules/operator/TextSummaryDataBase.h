#pragma once
// The summary database over kernel data imported from CSV files.

#include <memory>
#include <mutex>

#include "modules/operator/VirtualSummaryDataBase.h"

namespace Vorn::Module::Summary {

class TextSummaryDataBase : public VirtualSummaryDataBase {
public:
    explicit TextSummaryDataBase(std::shared_ptr<std::recursive_mutex> pathLock);
    ~TextSummaryDataBase() override;
};

}  // namespace Vorn::Module::Summary
