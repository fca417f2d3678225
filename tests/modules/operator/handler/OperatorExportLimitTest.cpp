// The export's byte limit: the row that passes it is in the file, and the answer is a
// success that says the file was cut.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/ParamsParser.h"
#include "modules/global/ProjectExplorerManager.h"
#include "modules/operator/handler/ExportOpDetailsHandler.h"
#include "tests/modules/global/GlobalTestSupport.h"
#include "tests/modules/operator/handler/OperatorHandlerTestSupport.h"

namespace OperatorHandlerTest {
namespace {

using OperatorDbTest::Kernel;
using OperatorDbTest::OperatorRows;

TEST_F(OperatorHandlerFixture, TheRowThatPassesTheLimitIsWrittenAndTheAnswerSaysSo)
{
    // The project explorer of this process lives in a folder of the test.
    Vorn::Server::ParamsParser::Instance()->GetOption().logPath = (folder.Path() / "log").string();
    std::filesystem::create_directories(folder.Path() / "log");
    auto project = Vorn::Test::Global::Project("limit", folder.Path().string(), 0,
                                               Vorn::Test::Global::File(folder.Path().string(), 0, folder.Path().string()));
    ASSERT_TRUE(Vorn::Module::Global::ProjectExplorerManager::Instance().SaveProjectExplorerInfo(project, true));

    OperatorRows rows;
    for (int i = 0; i < 20; ++i) {
        rows.Add(Kernel{"k" + std::to_string(i), "T" + std::to_string(i), "AI_CORE", "1", 0, i * 1000, 1000 + i});
    }
    Register("0", Build(rows.Sql()), "0");
    Vorn::Module::Operator::ExportOpDetailsHandler handler;
    const std::string header = "opType,accCore,count,totalTime,avgTime,maxTime,minTime\n";
    handler.SetByteLimit(header.size() + 50);  // passed by the second row (about 40 bytes each)
    auto request = std::make_unique<Vorn::Protocol::OperatorExportDetailsRequest>();
    request->projectName = "limit";
    request->params.rankId = "0";
    request->params.group = "Operator Type";
    request->params.topK = -1;
    const auto& response = Handle<Vorn::Protocol::OperatorExportDetailsResponse>(handler, std::move(request), true);
    EXPECT_TRUE(response.result);
    EXPECT_TRUE(response.exceedingFileLimit);
    std::ifstream file(response.filePath);
    std::string line;
    size_t lines = 0;
    while (std::getline(file, line)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u);  // the header, the row under the limit and the one that passed it
}

}  // namespace
}  // namespace OperatorHandlerTest
