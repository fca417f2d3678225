#include "modules/communication/TextClusterDatabase.h"

#include <utility>

namespace Vorn::Module {

TextClusterDatabase::TextClusterDatabase(std::shared_ptr<std::recursive_mutex> lock)
    : VirtualClusterDatabase(std::move(lock))
{
}

TextClusterDatabase::~TextClusterDatabase() = default;

}  // namespace Vorn::Module
