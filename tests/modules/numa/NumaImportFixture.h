#pragma once
// End-to-end tests of the NUMA views: the real backend, and profiler databases with NUMA rows
// imported as projects of their own.
//
//   const auto cards = ImportDb("numa", rows.Sql());   // cards.rank, cards.platform
//   backend.AskModule("numa", "numa/overview", R"({"rankId":")" + cards.rank + R"("})");

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/modules/numa/NumaRows.h"
#include "tests/support/BackendSession.h"
#include "tests/support/ProfilerDbBuilder.h"
#include "tests/support/TempDir.h"

namespace Vorn::Test {

// The text as a JSON string, quotes included.
inline std::string JsonText(const std::string& text)
{
    rapidjson::Value value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return BackendSession::Text(value);
}

class NumaImportFixture : public ::testing::Test {
protected:
    struct Cards {
        std::string rank;      // the first lane's rank id
        std::string platform;  // the "Platform Metrics" card's id
        std::vector<std::string> lanes;  // every lane's rank id, the first one first
    };

    void SetUp() override { ASSERT_TRUE(backend.IsReady()); }

    // A profiler database of two lanes with the NUMA rows, imported as its own project on a host
    // of that name (so rank ids differ between projects); its path is kept in `db`.
    Cards ImportDb(const std::string& project, const std::string& numaSql)
    {
        const std::filesystem::path folder = data.Path() / project / "node";
        std::filesystem::create_directories(folder);
        db = folder / "dravik_1.db";
        ProfilerDbBuilder()
            .Schema()
            .SampleRows()
            .NumaTables()
            .Sql("UPDATE HOST_INFO SET hostName = " + NumaRows::Quote(project) + ";")
            .Sql(numaSql)
            .Build(db);
        Cards cards;
        const auto messages = backend.Import(project, data.Path() / project);
        if (!messages.empty()) {
            for (const auto& card : messages.front().json["body"]["result"].GetArray()) {
                const std::string id = card["rankId"].GetString();
                if (std::string(card["cardName"].GetString()) == "Platform Metrics") {
                    cards.platform = id;
                } else {
                    cards.lanes.push_back(id);
                }
            }
        }
        cards.rank = cards.lanes.empty() ? std::string() : cards.lanes.front();
        EXPECT_FALSE(cards.rank.empty() || cards.platform.empty()) << backend.Server().ReadLog();
        return cards;
    }

    TempDir data{"pendrask-numa-views"};
    std::filesystem::path db;
    BackendSession backend;
};

}  // namespace Vorn::Test
