/*
 * Loads the plugins through the shared manager and checks that each one yields a module of its
 * registered name and a protocol converter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/BaseModule.h"
#include "framework/Plugin.h"
#include "framework/ProtocolUtil.h"

TEST(PluginRegistration, AllModulesAreRegisteredInNameOrder)
{
    auto* manager = Vorn::Core::PluginsManager::Instance();
    manager->LoadPlugins();
    std::vector<std::string> names;
    for (const auto& [name, plugin] : manager->GetAllPlugins()) {
        names.push_back(name);
        auto module = plugin->CreateModule();
        ASSERT_NE(module, nullptr) << name;
        EXPECT_EQ(module->moduleName, name);
        EXPECT_NE(plugin->GetProtocolUtil(), nullptr) << name;
    }
    // The order is by byte value, which puts the upper-case QLV before the lower-case names. A new
    // module belongs at its sorted place.
    const std::vector<std::string> expected = {"QLV",  "advisor", "communication", "global", "leaks",
                                               "memory", "numa",  "operator",      "rl",     "source",
                                               "summary", "timeline", "triton"};
    EXPECT_EQ(names, expected);
}
