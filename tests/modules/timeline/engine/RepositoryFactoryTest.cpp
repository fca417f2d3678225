// The repository factory's registration table and its three lookups.

#include <memory>
#include <set>
#include <typeinfo>

#include <gtest/gtest.h>

#include "modules/timeline/engine/RepositoryFactory.h"
#include "modules/timeline/repository/CcuRepo.h"
#include "modules/timeline/repository/DbFlowRepo.h"
#include "modules/timeline/repository/DpuRepo.h"
#include "modules/timeline/repository/HardWareRepo.h"
#include "modules/timeline/repository/KvixRepo.h"
#include "modules/timeline/repository/OSRTApiRepo.h"
#include "modules/timeline/repository/OverlapAnsRepo.h"
#include "modules/timeline/repository/PythonApiRepo.h"
#include "modules/timeline/repository/PythonGcRepo.h"
#include "modules/timeline/repository/TextRepository.h"
#include "modules/timeline/repository/TrellRepo.h"
#include "modules/timeline/repository/VRAXApiRepo.h"

namespace {

using namespace Vorn::Module::Timeline;

// Checks which repository object the factory hands out for a slice, flow or simulation lookup, by
// comparing runtime types, castable interfaces and object identity. The sweep from -1 to 36 covers
// the gaps between the registered keys as well as both sides of the range, so a key added or moved
// within it makes the test fail. Types are compared exactly, which means a subclass in place of
// the listed class would not pass. Each test builds its own factory.
TEST(RepositoryFactoryTest, EachSliceKeyHoldsItsRepositoryAndOtherKeysNone)
{
    const RepositoryFactory factory;
    const std::map<int32_t, const std::type_info*> registered{
        {0, &typeid(HardWareRepo)},    {1, &typeid(TrellRepo)},       {2, &typeid(CcuRepo)},
        {3, &typeid(OverlapAnsRepo)},  {4, &typeid(VRAXApiRepo)},     {5, &typeid(PythonApiRepo)},
        {25, &typeid(OSRTApiRepo)},    {26, &typeid(KvixRepo)},       {27, &typeid(TextRepository)},
        {30, &typeid(PythonGcRepo)},   {33, &typeid(DpuRepo)},
    };
    for (int32_t key = -1; key <= 36; ++key) {
        const std::shared_ptr<IBaseSliceRepo> repository = factory.GetSliceRepo(key);
        const auto expected = registered.find(key);
        if (expected == registered.end()) {
            EXPECT_EQ(repository, nullptr) << key;  // 28 and 29 among them
        } else {
            ASSERT_NE(repository, nullptr) << key;
            EXPECT_EQ(typeid(*repository), *expected->second) << key;
        }
    }
    // Two lookups of one key give one object.
    EXPECT_EQ(factory.GetSliceRepo(0), factory.GetSliceRepo(0));
}

// Callers receive the base slice interface and discover extra abilities by dynamic_cast, so a null
// cast means the repository does not offer that search. The null expectations matter too: key 1
// has no name-list search and key 0 no python functions.
TEST(RepositoryFactoryTest, RepositoriesOfferTheCapabilitiesOfTheirKind)
{
    const RepositoryFactory factory;
    EXPECT_NE(dynamic_cast<IFindSliceByNameList*>(factory.GetSliceRepo(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<IFindSliceByNameList*>(factory.GetSliceRepo(4).get()), nullptr);
    EXPECT_NE(dynamic_cast<IFindSliceByNameList*>(factory.GetSliceRepo(26).get()), nullptr);
    EXPECT_EQ(dynamic_cast<IFindSliceByNameList*>(factory.GetSliceRepo(1).get()), nullptr);
    EXPECT_EQ(dynamic_cast<IPythonFuncSlice*>(factory.GetSliceRepo(0).get()), nullptr);
    const auto python = factory.GetSliceRepo(5);
    EXPECT_NE(dynamic_cast<IPythonFuncSlice*>(python.get()), nullptr);
    EXPECT_NE(dynamic_cast<IFindSliceByTimepointAndName*>(python.get()), nullptr);
    EXPECT_NE(dynamic_cast<IFindSliceByVagueNameAndTime*>(python.get()), nullptr);
    const auto text = factory.GetSliceRepo(27);
    EXPECT_NE(dynamic_cast<ITextSlice*>(text.get()), nullptr);
    EXPECT_NE(dynamic_cast<FlowRepoInterface*>(text.get()), nullptr);
    EXPECT_NE(dynamic_cast<SimulationSliceRepoInterface*>(text.get()), nullptr);
}

TEST(RepositoryFactoryTest, FlowAndSimulationLookupsHoldThreeSeparateImportedTraceRepositories)
{
    const RepositoryFactory factory;
    // Flow keys are separate from slice keys: 0 has a slice repository but no flow one, and 29 is
    // the reverse.
    EXPECT_EQ(factory.GetFlowRepo(0), nullptr);
    const auto dbFlows = factory.GetFlowRepo(29);
    ASSERT_NE(dbFlows, nullptr);
    EXPECT_EQ(typeid(*dbFlows), typeid(DbFlowRepo));
    const auto textFlows = factory.GetFlowRepo(27);
    ASSERT_NE(textFlows, nullptr);
    EXPECT_EQ(typeid(*textFlows), typeid(TextRepository));

    // Key 5 names the python API repository among the slices, and here it still yields the same
    // text repository as key 27.
    const auto simulation = factory.GetSimulationSliceRepo(5);  // the key is not consulted
    ASSERT_NE(simulation, nullptr);
    EXPECT_EQ(simulation, factory.GetSimulationSliceRepo(27));
    EXPECT_EQ(typeid(*simulation), typeid(TextRepository));

    // The three pointers have different interface types, and one object can have a different
    // address for each of its bases. Casting to const void* gives the address of the complete
    // object, so a set of three proves three objects. Sharing one instance between the lookups
    // would shrink the set.
    const std::set<const void*> objects{dynamic_cast<const void*>(factory.GetSliceRepo(27).get()),
                                        dynamic_cast<const void*>(textFlows.get()),
                                        dynamic_cast<const void*>(simulation.get())};
    EXPECT_EQ(objects.size(), 3U);
}

}  // namespace
