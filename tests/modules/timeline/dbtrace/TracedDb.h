#pragma once
// A profiler trace database that records every statement it runs with its bound values in
// place (SQLite's expanded text), so a test can see what was bound and in which order:
//   "... WHERE deviceId = ? LIMIT ? OFFSET ?" bound 0, 10, 20 is recorded as
//   "... WHERE deviceId = 0 LIMIT 10 OFFSET 20".

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "database/DataBaseManager.h"
#include "modules/timeline/dbtrace/DbTraceDataBase.h"

namespace DbTraceTest {

class TracedDb : public Vorn::Module::FullDb::DbTraceDataBase {
public:
    // Opened on the manager's lock of `path`, as the pools open it.
    explicit TracedDb(const std::string& path)
        : DbTraceDataBase(Vorn::Module::Timeline::DataBaseManager::Instance().GetOrCreateDbMutex(path))
    {
        EXPECT_TRUE(OpenDb(path, false)) << path;
        sqlite3_trace_v2(db.get(), SQLITE_TRACE_STMT, &TracedDb::OnStatement, this);
    }

    ~TracedDb() override
    {
        if (db) {
            sqlite3_trace_v2(db.get(), 0, nullptr, nullptr);
        }
    }

    // The statements run so far that contain `marker`, in run order.
    std::vector<std::string> StatementsWith(std::string_view marker) const
    {
        std::vector<std::string> found;
        for (const std::string& statement : statements) {
            if (statement.find(marker) != std::string::npos) {
                found.push_back(statement);
            }
        }
        return found;
    }

    // The one statement run that contains `marker`; fails the test unless there is exactly one.
    std::string OnlyStatementWith(std::string_view marker) const
    {
        const std::vector<std::string> found = StatementsWith(marker);
        EXPECT_EQ(found.size(), 1U) << marker;
        return found.empty() ? std::string() : found.back();
    }

    void ClearStatements() { statements.clear(); }

private:
    static int OnStatement(unsigned type, void* self, void* statement, void* /*text*/)
    {
        if (type == SQLITE_TRACE_STMT) {
            char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
            static_cast<TracedDb*>(self)->statements.emplace_back(expanded != nullptr ? expanded : "");
            sqlite3_free(expanded);
        }
        return 0;
    }

    std::vector<std::string> statements;
};

// `sql` with each "?" replaced, in order, by the next of `values` (as SQLite writes bound
// values: texts in single quotes, numbers plain). Fails the test when the counts differ.
inline std::string WithBoundValues(const std::string& sql, const std::vector<std::string>& values)
{
    std::string out;
    size_t next = 0;
    for (const char c : sql) {
        if (c == '?' && next < values.size()) {
            out += values[next++];
        } else {
            out += c;
        }
    }
    EXPECT_EQ(next, values.size()) << sql;
    EXPECT_EQ(std::count(out.begin(), out.end(), '?'), 0) << "more placeholders than values: " << sql;
    return out;
}

}  // namespace DbTraceTest
