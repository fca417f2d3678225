#include "modules/leaks/LodrinDatabase.h"

#include <utility>

namespace Vorn::Module::FullDb {

LodrinDatabase::LodrinDatabase(std::shared_ptr<std::recursive_mutex> lock) : SharedDatabase(std::move(lock)) {}

LodrinDatabase::~LodrinDatabase() = default;

}  // namespace Vorn::Module::FullDb
