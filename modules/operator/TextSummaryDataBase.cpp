/*
 * Hands the path lock on to the base class and defines the destructor out of line.
 */
#include "modules/operator/TextSummaryDataBase.h"

#include <utility>

namespace Vorn::Module::Summary {

TextSummaryDataBase::TextSummaryDataBase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualSummaryDataBase(std::move(lock))
{
}

TextSummaryDataBase::~TextSummaryDataBase() = default;

}  // namespace Vorn::Module::Summary
