#pragma once
// Operator handlers run in process: the rank's operator database registered with the database
// manager as an import registers it, a recording session, and the one response of a request.

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "database/RankResolver.h"
#include "modules/global/BaselineContext.h"
#include "modules/operator/SummaryDatabases.h"
#include "modules/operator/TextSummaryDataBase.h"
#include "tests/modules/operator/database/TextSummaryFixture.h"
#include "tests/support/HandlerCall.h"
#include "tests/support/OperatorDbFixture.h"
#include "tests/support/SqlFixture.h"

namespace OperatorHandlerTest {

using OperatorDbTest::DbSummaryDataBase;

class OperatorHandlerFixture : public OperatorDbTest::DbSummaryFixture {
protected:
    void TearDown() override
    {
        Vorn::Module::Global::BaselineContext::Instance().Reset();
        OperatorDbTest::DbSummaryFixture::TearDown();
    }

    // The file's operator database under `rankId`, opened unless `open` is false, with the
    // rank's device when `deviceId` is not empty.
    std::shared_ptr<DbSummaryDataBase> Register(const std::string& rankId, const std::string& path,
                                                const std::string& deviceId, bool open = true)
    {
        auto& manager = Vorn::Module::Timeline::DataBaseManager::Instance();
        manager.SetDataType(Vorn::Module::Timeline::DataType::DB, path);
        auto database = std::dynamic_pointer_cast<DbSummaryDataBase>(Vorn::Module::Timeline::CreateSummaryDatabase(rankId, path));
        EXPECT_NE(database, nullptr);
        if (open && database != nullptr) {
            auto opened = Open(path);  // the strings cache
            EXPECT_TRUE(database->OpenDb(path, false));
        }
        if (!deviceId.empty()) {
            Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path),
                                                                   Vorn::Module::RankId(rankId), deviceId);
        }
        return database;
    }

    // The kernel database of `table` under `fileId`, opened, its rank on device 0; `sql` runs on
    // the file before it opens.
    std::shared_ptr<Vorn::Module::Summary::TextSummaryDataBase> RegisterText(const std::string& fileId,
                                                                           const TextSummaryTest::KernelTable& table,
                                                                           const std::string& sql = "")
    {
        const std::string path = (folder / (fileId + "-kernels.db")).string();
        table.Write(path);
        if (!sql.empty()) {
            Vorn::Test::WriteSqlDatabase(path, sql);
        }
        auto& manager = Vorn::Module::Timeline::DataBaseManager::Instance();
        manager.SetDataType(Vorn::Module::Timeline::DataType::TEXT, path);
        auto database = std::dynamic_pointer_cast<Vorn::Module::Summary::TextSummaryDataBase>(
            Vorn::Module::Timeline::CreateSummaryDatabase(fileId, path));
        EXPECT_NE(database, nullptr);
        if (database != nullptr) {
            EXPECT_TRUE(database->OpenDb(path, false));
        }
        Vorn::Module::RankResolver::Instance().SetRankDeviceId(Vorn::Module::DbPath(path), Vorn::Module::RankId(fileId),
                                                               "0");
        return database;
    }

    // The baseline is `fileId`, parsed.
    static void SetBaseline(const std::string& fileId)
    {
        Vorn::Module::Global::BaselineInfo baseline;
        baseline.cardId = fileId;
        Vorn::Module::Global::BaselineContext::Instance().SetBaseline(baseline);
        Vorn::Module::ParseStatusManager::Instance().SetStatus(fileId, Vorn::Module::ParseState::COMPLETED);
    }

    template <typename Response, typename Handler, typename Request>
    const Response& Handle(Handler& handler, std::unique_ptr<Request> request, bool expected)
    {
        Vorn::Module::ModuleRequestHandler::ClearRequestContextError();
        return Vorn::Test::HandleOnce<Response>(handler, std::move(request), expected, scope, last);
    }

    Vorn::Test::SessionScope scope;
    std::unique_ptr<Vorn::Protocol::Response> last;
};

}  // namespace OperatorHandlerTest
