#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/TraceTimeManager.h"
#include "modules/timeline/kernel/KernelE2ECache.h"
#include "modules/timeline/kernel/KernelE2EService.h"
#include "platform/Memory.h"
#include "tests/support/KernelE2EFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceDbBuilder.h"

namespace {

using Vorn::Module::TraceTimeManager;
using Vorn::Module::Timeline::DataBaseManager;
using Vorn::Module::Timeline::DataType;
using Vorn::Module::Timeline::KernelE2ECache;
using Vorn::Module::Timeline::KernelE2EService;
using Vorn::Protocol::KernelE2ERecord;
using Vorn::Protocol::KernelE2ETimeParams;
using Vorn::Protocol::KernelE2ETimeResponse;

constexpr uint64_t MIN_TIMESTAMP = 1000;
constexpr uint64_t GIB = 1024ULL * 1024 * 1024;

// Both flavours of the fixture answer the same; the parameter is the data type.
class KernelE2EServiceTest : public testing::TestWithParam<DataType> {
protected:
    void SetUp() override
    {
        KernelE2ECache::Clear();
        Vorn::Platform::SetFreePhysicalMemoryOverride(8 * GIB);
        TraceTimeManager::Instance().Reset();
        TraceTimeManager::Instance().UpdateMinMax(MIN_TIMESTAMP, 21000);
        const std::string path = (folder / "e2e.db").string();
        if (GetParam() == DataType::DB) {
            Vorn::Test::ProfilerDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::ProfilerRows()).Build(path);
        } else {
            Vorn::Test::TraceDbBuilder().Schema().Sql(Vorn::Test::KernelE2EFixture::TraceRows()).Build(path);
        }
        trace = std::make_unique<Vorn::Test::ScopedTraceDatabase>(FILE_ID, path, GetParam());
    }

    void TearDown() override
    {
        trace.reset();
        TraceTimeManager::Instance().Reset();
        Vorn::Platform::SetFreePhysicalMemoryOverride(std::nullopt);
        KernelE2ECache::Clear();
    }

    KernelE2ETimeResponse Query(const KernelE2ETimeParams& params)
    {
        KernelE2EService service(DataBaseManager::Instance().GetTraceDatabase(FILE_ID), FILE_ID);
        KernelE2ETimeResponse body;
        EXPECT_TRUE(service.QueryKernelE2ETime(params, body));
        return body;
    }

    static KernelE2ETimeParams Params()
    {
        KernelE2ETimeParams params;
        params.rankId = FILE_ID;  // the profiler's rank database is found by the rank id
        return params;
    }

    static std::vector<std::string> OpNames(const std::vector<KernelE2ERecord>& records)
    {
        std::vector<std::string> names;
        for (const auto& record : records) {
            names.push_back(record.opName);
        }
        return names;
    }

    static const KernelE2ERecord* ByName(const std::vector<KernelE2ERecord>& records, const std::string& opName)
    {
        const auto found = std::find_if(records.begin(), records.end(),
                                        [&opName](const auto& record) { return record.opName == opName; });
        return found == records.end() ? nullptr : &*found;
    }

    static std::vector<std::string> Roles(const KernelE2ERecord& record)
    {
        std::vector<std::string> roles;
        for (const auto& slice : record.highlightSlices) {
            roles.push_back(slice.role + (slice.missingReason.empty() ? "" : "!" + slice.missingReason));
        }
        return roles;
    }

    static constexpr const char* FILE_ID = "e2e-file";
    Vorn::Test::TempDir folder{"pendrask-e2e-service"};
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> trace;
};

TEST_P(KernelE2EServiceTest, WholeTraceGivesRowsGroupsAndCounts)
{
    const auto body = Query(Params());
    for (const auto& record : body.records) {
        std::string line = record.opName + " " + record.pathType + " " + record.status + " " + record.diagnostic +
                           " children " + std::to_string(record.children.size()) + " roles";
        for (const auto& role : Roles(record)) {
            line += " " + role;
        }
        std::cout << line << "\n";
        for (const auto& child : record.children) {
            std::cout << "  " << child.opName << " " << child.status << " " << child.children.size() << "\n";
        }
    }
    EXPECT_EQ(body.totalCount, 4U);
    EXPECT_EQ(body.records.size(), 4U);
    EXPECT_EQ(body.fallbackCount, 1U);
    EXPECT_EQ(body.normalCount + body.fallbackCount + body.incompleteCount, 4U);
    EXPECT_DOUBLE_EQ(body.launchMatchRate, static_cast<double>(body.normalCount) / 4);
}

INSTANTIATE_TEST_SUITE_P(BothFlavours, KernelE2EServiceTest, testing::Values(DataType::DB, DataType::TEXT),
                         [](const auto& info) { return info.param == DataType::DB ? "Profiler" : "Imported"; });

}  // namespace
