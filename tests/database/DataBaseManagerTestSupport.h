#pragma once
// Fixture of the database manager tests: every process-wide registry the manager touches
// starts and ends empty, and database paths live in a private folder.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "database/DataBaseManager.h"
#include "database/OverlapDbRegistry.h"
#include "database/ParseFileRegistry.h"
#include "database/RankResolver.h"
#include "modules/timeline/tracedb/SearchSliceCacheManager.h"
#include "modules/timeline/engine/TrackInfoManager.h"
#include "modules/timeline/tracedb/TraceDatabases.h"
#include "tests/database/DatabaseTestSupport.h"

namespace DatabaseTest {

class ManagerFixture : public ::testing::Test {
protected:
    using Manager = Vorn::Module::Timeline::DataBaseManager;
    using DataType = Vorn::Module::Timeline::DataType;
    using DatabaseKind = Vorn::Module::Timeline::DatabaseKind;
    using DbPath = Vorn::Module::DbPath;
    using FileId = Vorn::Module::FileId;
    using RankId = Vorn::Module::RankId;
    using ProjectName = Vorn::Module::ProjectName;

    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }

    static void ResetAll()
    {
        Vorn::Module::OverlapDbRegistry::Instance().Clear();
        Manager::Instance().ClearAllDatabases();
        Vorn::Module::ParseFileRegistry::Instance().Clear();
        Vorn::Module::Timeline::TrackInfoManager::Instance().Clear();
        Vorn::Module::Timeline::SearchSliceCacheManager::Instance().ClearCaches();
    }

    // The path a borrowed trace connection was opened on; empty for an empty handle.
    static std::string OpenedPath(const Vorn::Module::Timeline::TraceConnection& connection)
    {
        return connection ? connection->GetDbPath() : std::string();
    }

    Manager& manager = Manager::Instance();
    Vorn::Module::RankResolver& resolver = Vorn::Module::RankResolver::Instance();
    TempFolder folder;
};

}  // namespace DatabaseTest
