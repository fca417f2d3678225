#include <gtest/gtest.h>

#include <set>
#include <string>

#include "modules/timeline/TimelineCommandTable.h"
#include "modules/timeline/TimelineModule.h"
#include "modules/timeline/render/RenderEngine.h"

namespace {

using namespace Vorn::Module::Timeline;

TEST(TimelineCommandTable, HoldsEachCommandOnceWithItsRunModeAndEngine)
{
    std::set<std::string> commands;
    std::set<std::string> sync;
    std::set<std::string> render;
    for (const auto& row : GetTimelineCommandTable()) {
        EXPECT_TRUE(commands.insert(row.command).second) << row.command;
        if (row.sync) {
            sync.insert(row.command);
        }
        if (row.renderEngine) {
            render.insert(row.command);
        }
    }
    EXPECT_EQ(commands.size(), TIMELINE_COMMAND_COUNT);
    EXPECT_EQ(sync, (std::set<std::string>{"remote/reset", "import/action", "parse/cards", "remote/delete"}));
    EXPECT_EQ(render, (std::set<std::string>{"unit/threadTraces", "unit/threadDetail", "flow/categoryEvents"}));
    EXPECT_STREQ(GetTimelineCommandTable().front().command, "unit/threadTraces");
    EXPECT_STREQ(GetTimelineCommandTable().back().command, "timeline/rankOffset");
}

TEST(TimelineModule, RegistersEveryBuiltHandlerWithItsFlags)
{
    Vorn::Module::TimelineModule module;
    EXPECT_EQ(module.moduleName, "timeline");
    for (int pass = 0; pass < 2; ++pass) {
        module.RegisterHandlers();
        for (const auto& row : GetTimelineCommandTable()) {
            auto* handler = module.GetHandler(row.command);
            ASSERT_EQ(handler != nullptr, row.make != nullptr) << row.command;
            if (handler == nullptr) {
                continue;
            }
            auto* timelineHandler = dynamic_cast<TimelineRequestHandler*>(handler);
            ASSERT_NE(timelineHandler, nullptr) << row.command;
            EXPECT_EQ(handler->command, row.command);
            EXPECT_EQ(handler->moduleName, "timeline");
            EXPECT_EQ(handler->IsAsync(), !row.sync) << row.command;
            EXPECT_EQ(timelineHandler->renderEngine != nullptr, row.renderEngine) << row.command;
        }
    }
}

TEST(TimelineModule, RegistrationLinksTheSameEnginesEveryTime)
{
    const auto factory = GetSharedRepositoryFactory();
    const auto dataEngine = GetSharedDataEngine();
    Vorn::Module::TimelineModule module;
    module.RegisterHandlers();
    module.RegisterHandlers();
    EXPECT_EQ(GetSharedRepositoryFactory(), factory);
    EXPECT_EQ(GetSharedDataEngine(), dataEngine);
}

}  // namespace
