// Every test program stops the import pools when its last test has run, as the backend does
// before it returns from main: a final task still waiting there would otherwise read statics
// that the exit destroys first (they were made after the pool).

#include <gtest/gtest.h>

#include "modules/import/project/ImportGeneration.h"

namespace {

class ImportPoolsShutDown : public ::testing::Environment {
public:
    void TearDown() override { Vorn::Module::ShutDownImportPools(); }
};

// The test framework owns the environments it is given.
::testing::Environment* const importPoolsShutDown = ::testing::AddGlobalTestEnvironment(new ImportPoolsShutDown);

}  // namespace
