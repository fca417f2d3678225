#pragma once
// A text cluster database for in-process tests, opened and prepared for an import on the
// manager's lock of its path (as a pool would open it), that records which statement object
// ran each statement and how many rows an INSERT carried.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "modules/communication/TextClusterDatabase.h"

namespace Vorn::Test {

// A text cluster database on the manager's lock of its path that records which statement
// object ran and how many rows it inserted.
class TracedTextCluster : public Module::TextClusterDatabase {
public:
    struct Run {
        const void* statement;
        size_t rows;  // value groups of an INSERT; 0 for other statements
    };

    explicit TracedTextCluster(const std::string& path)
        : TextClusterDatabase(Module::Timeline::DataBaseManager::Instance().GetOrCreateDbMutex(path))
    {
        EXPECT_TRUE(OpenDb(path, false));
        bool reused = true;
        EXPECT_TRUE(PrepareForImport(reused));
        sqlite3_trace_v2(db.get(), SQLITE_TRACE_STMT, &TracedTextCluster::OnStatement, this);
    }

    ~TracedTextCluster() override
    {
        if (db) {
            sqlite3_trace_v2(db.get(), 0, nullptr, nullptr);
        }
    }

    std::vector<Run> InsertsInto(const std::string& table) const
    {
        std::vector<Run> found;
        for (const auto& [run, sql] : runs) {
            if (sql.rfind("INSERT INTO " + table + " ", 0) == 0) {
                found.push_back(run);
            }
        }
        return found;
    }

private:
    static int OnStatement(unsigned type, void* self, void* statement, void* text)
    {
        if (type == SQLITE_TRACE_STMT) {
            const std::string sql = static_cast<const char*>(text);
            size_t groups = 0;
            for (size_t at = sql.find("(?"); at != std::string::npos; at = sql.find("(?", at + 1)) {
                ++groups;
            }
            static_cast<TracedTextCluster*>(self)->runs.push_back({{statement, groups}, sql});
        }
        return 0;
    }

    std::vector<std::pair<Run, std::string>> runs;
};

}  // namespace Vorn::Test
