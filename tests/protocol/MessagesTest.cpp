/*
 * Checks the values that message types hold when freshly constructed, and that a message whose own
 * field hides a base field of the same name keeps both apart. The hidden field is reached by a
 * qualified name or through a base reference.
 */
#include <gtest/gtest.h>

#include "framework/BaseModule.h"
#include "protocol/GlobalMessages.h"
#include "protocol/ParseEvents.h"
#include "protocol/TimelineRequests.h"
#include "protocol/TimelineResponses.h"

using namespace Vorn::Protocol;

TEST(Messages, DefaultsTheFrontEndReliesOn)
{
    const ImportActionResponse import;
    EXPECT_TRUE(import.reset);
    EXPECT_EQ(import.instrVersion, 90);
    // Joined with ||, the flags pass only if all are false; a failure does not tell which one was
    // set.
    EXPECT_FALSE(import.isBinary || import.isCluster || import.isOnlyTraceJson || import.isSimulation ||
                 import.isIpynb || import.isLeaks || import.isPending || import.hasCachelineRecords ||
                 import.hasNumaData || import.isQLV || import.isMultiDevice || import.isTriton);

    EXPECT_TRUE(FilesGetResponse().exist);
    EXPECT_EQ(ImportActionRequest().params.projectAction, 2);
    EXPECT_TRUE(TableDataNameListRequest().params.isZh);
    EXPECT_TRUE(CustomClassificationRule().splitByDirection);

    const KernelE2ETimeRequest e2e;
    EXPECT_EQ(e2e.params.current, 1);
    EXPECT_EQ(e2e.params.pageSize, 100);
    EXPECT_EQ(e2e.params.pathType, "all");
    EXPECT_EQ(e2e.params.sortField, "endToEndTime");
    EXPECT_EQ(e2e.params.sortOrder, "desc");

    const ReadFileFailEvent readFail;
    EXPECT_EQ(readFail.moduleName, "global");
    EXPECT_EQ(readFail.eventName, "files/read/fail");
    EXPECT_TRUE(readFail.result);
    EXPECT_EQ(ParseSuccessEvent().moduleName, "unknown");  // the sender names the module
}

TEST(Messages, OwnFieldsLeaveTheHiddenBaseFieldsIntact)
{
    ParseSuccessEvent success;
    success.type = "card";
    EXPECT_EQ(success.ProtocolMessage::type, MESSAGE_EVENT);

    ImportActionResponse import;
    import.result.push_back(ImportResultItem{});
    // The handler must set the base flag, although result on the derived type is a list.
    Vorn::Module::ModuleRequestHandler::SetResponseResult(import, true);
    EXPECT_TRUE(import.Response::result);
    EXPECT_EQ(import.result.size(), 1u);

    OneKernelResponse kernel;
    kernel.id = "kernel-7";
    // Plain id is the kernel's text here, so the numeric message id needs the qualified name.
    kernel.ProtocolMessage::id = 12;
    EXPECT_EQ(kernel.ProtocolMessage::id, 12);
    EXPECT_EQ(kernel.id, "kernel-7");

    BaselineSettingRequest baseline;
    baseline.projectName = "baseline project";
    baseline.Request::projectName = "open project";
    EXPECT_EQ(baseline.projectName, "baseline project");
    // Member lookup follows the static type, so code holding a Request reference sees the base
    // name.
    EXPECT_EQ(static_cast<const Request&>(baseline).projectName, "open project");
}
