#pragma once
// Helpers for the database tests: text paths in a private temporary folder, exact-text
// checks of captured log records, and a connection opened on a fresh file.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database/Database.h"
#include "framework/ServerLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace DatabaseTest {

// A fresh private folder with text paths, removed at the end of the scope.
class TempFolder {
public:
    std::string Path() const { return dir.Path().string(); }
    std::string Path(const std::string& relative) const { return (dir / relative).string(); }

private:
    Vorn::Test::TempDir dir{"pendrask-database"};
};

using Vorn::Test::LogCapture;
using Vorn::Test::LogRecord;

// Records whose rendered message is exactly `message`, at `level`.
inline size_t CountExact(const LogCapture& log, const std::string& message, Vorn::LogLevel level)
{
    size_t count = 0;
    for (const auto& record : log.Records()) {
        count += (record.message == message && record.level == level) ? 1 : 0;
    }
    return count;
}

inline bool HasExact(const LogCapture& log, const std::string& message, Vorn::LogLevel level)
{
    return CountExact(log, message, level) > 0;
}

// Polls `condition` until it holds or the deadline passes.
inline bool PollUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::milliseconds(30000))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Runs a query on `db` and returns the first column of each row as text; nothing when the
// query cannot be prepared or run.
inline std::vector<std::string> QueryColumn(Vorn::Module::Database& db, const std::string& sql)
{
    std::vector<std::string> values;
    auto statement = db.CreatePreparedStatement(sql);
    auto rows = statement ? statement->ExecuteQuery() : nullptr;
    while (rows && rows->Next()) {
        values.push_back(rows->GetString(0));
    }
    return values;
}

// A database connection on a fresh file in its own folder, opened with OpenDb.
struct OpenedDatabase {
    TempFolder folder;
    std::string path = folder.Path("test.db");
    std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();
    Vorn::Module::Database db{lock};

    OpenedDatabase()
    {
        if (!db.OpenDb(path, false)) {
            throw std::runtime_error("cannot open the test database");
        }
    }

    // A second connection to the same file, sharing the path lock.
    std::unique_ptr<Vorn::Module::Database> OpenAnother() const
    {
        auto another = std::make_unique<Vorn::Module::Database>(lock);
        if (!another->OpenDb(path, false)) {
            throw std::runtime_error("cannot open a second connection");
        }
        return another;
    }

    // Runs a query and returns the first column of each row as text.
    std::vector<std::string> Column(const std::string& sql) { return QueryColumn(db, sql); }
};

}  // namespace DatabaseTest
