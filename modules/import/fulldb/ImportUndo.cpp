/*
 * Records what tables, columns, indexes, versions and journal mode a SQLite file has, and later
 * brings it back to that by dropping what was added since. Remember must run before the first
 * write to the file; Undo then compares the file with that record, and Forget or Clear drops
 * records that are no longer wanted. Records are kept by normalized path under one mutex, which is
 * released while a database is read or changed. Apart from them, a count for each path lets
 * WaitForTakeBack block until the handles given out by TakeBackBegins are gone. The record holds
 * names and versions, not rows.
 */
#include "modules/import/fulldb/ImportUndo.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "database/NormalizeFilePath.h"
#include "database/ReadOnlyFile.h"
#include "database/SqlIdentifier.h"
#include "database/SqliteStatement.h"
#include "database/sqlite/FileFormat.h"
#include "framework/ServerLog.h"

namespace Vorn::Module::FullDb {

using Server::ServerLog;

namespace {

// How long the undo waits for our other connections to the file to close before it gives the
// file its rollback journal back.
constexpr auto JOURNAL_WAIT = std::chrono::seconds(10);
constexpr auto JOURNAL_RETRY = std::chrono::milliseconds(50);
constexpr int UNDO_BUSY_TIMEOUT_MS = 10000;

// Collects the first column of the result, with NULL as an empty text. SQL that can't be prepared
// gives an empty list, just like a query without rows. The rows are gathered before the caller
// acts on them, so no read of the schema is still in progress when a DROP runs.
std::vector<std::string> Texts(sqlite3* connection, const std::string& sql, const std::string& bound = "")
{
    std::vector<std::string> texts;
    const auto statement = PrepareStatement(connection, sql);
    if (!statement) {
        return texts;
    }
    if (!bound.empty()) {
        sqlite3_bind_text(statement.get(), 1, bound.c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        texts.emplace_back(text == nullptr ? "" : text);
    }
    return texts;
}

bool Exec(sqlite3* connection, const std::string& sql, const std::string& path)
{
    char* error = nullptr;
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
        return true;
    }
    ServerLog::Warn("Cannot take back the import's change of ", path, ": ", sql, ": ", error == nullptr ? "" : error);
    sqlite3_free(error);
    return false;
}

}  // namespace

// Two equal marks mean that size, modification time, change counter and log all look the same. The
// log has its own stamp because a commit in WAL mode can leave the main file as it was. A file of
// 4096 bytes with counter 12 and no log gives "4096@<seconds>.<nanoseconds> 12 -".
std::string WriteMark(const std::string& path)
{
    const auto stamp = [](const std::string& file) {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) {
            return std::string("-");
        }
        return std::to_string(info.st_size) + "@" + std::to_string(info.st_mtim.tv_sec) + "." +
               std::to_string(info.st_mtim.tv_nsec);
    };
    const auto header = SqliteFormat::ReadDatabaseHeader(path);
    return stamp(path) + " " + (header ? std::to_string(header->changeCounter) : std::string("-")) + " " +
           stamp(path + "-wal");
}

std::string AnotherWriterRefusal(const std::string& path)
{
    return "another program is writing " + path + "; close it and import again";
}

ImportUndo& ImportUndo::Instance()
{
    static ImportUndo undo;
    return undo;
}

std::optional<ImportUndo::Before> ImportUndo::Read(const std::string& path)
{
    std::error_code error;
    // On failure file_size returns the largest value, which is above zero, so the error has to be
    // checked as well: a missing log counts as no log.
    const bool hasLog = std::filesystem::file_size(path + "-wal", error) > 0 && !error;
    std::string cause;
    const SqliteConnectionHandle connection = OpenReadOnlyFile(path, cause, {.oneThread = true, .untouched = !hasLog});
    if (!connection) {
        return std::nullopt;
    }
    Before before;
    before.file = FileInodeOf(path);
    const auto header = SqliteFormat::ReadDatabaseHeader(path);
    before.wal = header && header->IsWal();
    const auto version = Texts(connection.get(), "PRAGMA user_version");
    before.userVersion = version.empty() ? 0 : std::stoll(version.front());
    const auto schemaVersion = Texts(connection.get(), "PRAGMA schema_version");
    before.schemaVersion = schemaVersion.empty() ? 0 : std::stoll(schemaVersion.front());
    for (const std::string& table : Texts(connection.get(), "SELECT name FROM sqlite_master WHERE type = 'table'")) {
        // table_xinfo also lists generated and hidden columns, which table_info leaves out. The
        // undo lists columns the same way, so the two sets can be compared.
        const auto columns = Texts(connection.get(), "SELECT name FROM pragma_table_xinfo(?1)", table);
        before.columns[table] = std::set<std::string>(columns.begin(), columns.end());
    }
    for (const std::string& index : Texts(connection.get(), "SELECT name FROM sqlite_master WHERE type = 'index'")) {
        before.indexes.insert(index);
    }
    return before;
}

// Without `anew` the first record of a file stays, so a second import doesn't take the first one's
// additions for the original state. With `anew` the record is replaced, unless an undo of the file
// is running or ended in part.
void ImportUndo::Remember(const std::string& path, bool anew)
{
    const std::string key = NormalizeFilePath(path);
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = kept.find(key);
        const bool leftOfSameFile = found != kept.end() && (found->second.undoLeftSome || found->second.undoing) &&
                                    found->second.file == FileInodeOf(path);
        if (found != kept.end() && (!anew || leftOfSameFile)) {
            return;
        }
    }
    // Read without the lock, since opening a database can be slow. The map may have changed by
    // then, so the key is looked up again.
    auto before = Read(path);
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = kept.find(key);
        found != kept.end() && (found->second.undoLeftSome || found->second.undoing)) {
        return;  // kept by an undo that runs or could not end, while the file was read
    }
    if (!before) {
        // With no record, a later Undo changes nothing, rather than working from an outdated one.
        kept.erase(key);
    } else if (anew) {
        kept.insert_or_assign(key, std::move(*before));
    } else {
        kept.try_emplace(key, std::move(*before));
    }
}

// The take-back counts stay, because handles still held will lower them later.
void ImportUndo::Clear()
{
    const std::lock_guard<std::mutex> guard(lock);
    kept.clear();
}

// Take-backs of one path may overlap: two handles count 2, and waiters go on only after both are
// released. The handle holds no object; its deleter does the counting down.
ImportUndo::TakingBack ImportUndo::TakeBackBegins(const std::string& path)
{
    std::string key = NormalizeFilePath(path);
    {
        const std::lock_guard<std::mutex> guard(lock);
        ++takingBack[key];
    }
    return TakingBack(nullptr, [this, key = std::move(key)](void*) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (const auto found = takingBack.find(key); found != takingBack.end() && --found->second <= 0) {
                takingBack.erase(found);
            }
        }
        // Every waiter is woken, as waits for different paths share this condition variable.
        takeBackEnded.notify_all();
    });
}

// Returns true at once when no handle for the path is held, and false when the time runs out
// first.
bool ImportUndo::WaitForTakeBack(const std::string& path, std::chrono::milliseconds most)
{
    const std::string key = NormalizeFilePath(path);
    std::unique_lock<std::mutex> guard(lock);
    return takeBackEnded.wait_for(guard, most, [&] { return takingBack.count(key) == 0; });
}

void ImportUndo::Forget(const std::string& path)
{
    const std::lock_guard<std::mutex> guard(lock);
    kept.erase(NormalizeFilePath(path));
}

// Also true when nothing was recorded for the path, as there is nothing to take back.
bool ImportUndo::Undo(const std::string& path)
{
    const std::string key = NormalizeFilePath(path);
    std::optional<Before> before;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (const auto found = kept.find(key); found != kept.end()) {
            // Kept while the undo runs: an import of the file begun meanwhile reads the file half
            // taken back, and keeps what it was before instead.
            found->second.undoing = true;
            before = found->second;
        }
    }
    if (!before) {
        return true;
    }
    const bool whole = TakeBack(path, *before);
    const std::lock_guard<std::mutex> guard(lock);
    // Forget or Clear may have removed the record during the undo, so it is looked up again. After
    // a partial undo it stays, so that the half-restored file isn't recorded as the original.
    if (const auto found = kept.find(key); found != kept.end() && found->second.undoing) {
        if (whole) {
            kept.erase(found);
        } else {
            found->second.undoing = false;
            found->second.undoLeftSome = true;
        }
    }
    return whole;
}

// A failed step doesn't stop the later ones: as much as possible is removed and committed, and the
// result is false.
bool ImportUndo::TakeBack(const std::string& path, const Before& before)
{
    std::string cause;
    const SqliteConnectionHandle connection =
        OpenUserFileToWrite(path, cause, {.oneThread = true, .busyTimeoutMs = UNDO_BUSY_TIMEOUT_MS});
    if (!connection) {
        ServerLog::Warn("Cannot take back the import's changes of ", path, ": ", cause);
        return false;
    }
    bool whole = Exec(connection.get(), "BEGIN IMMEDIATE", path);
    // Indexes go first, because SQLite refuses to drop a column that an index uses. Automatic
    // indexes are left out: they can't be dropped by name and go with their table.
    for (const std::string& index : Texts(connection.get(), "SELECT name FROM sqlite_master WHERE type = 'index' "
                                                            "AND name NOT LIKE 'sqlite_autoindex%'")) {
        if (before.indexes.count(index) == 0) {
            // Exec stands before `&& whole`, so it still runs after an earlier failure.
            whole = Exec(connection.get(), "DROP INDEX " + QuoteIdentifier(index), path) && whole;
        }
    }
    for (const std::string& table : Texts(connection.get(), "SELECT name FROM sqlite_master WHERE type = 'table' "
                                                            "AND name NOT LIKE 'sqlite%'")) {
        const auto kept = before.columns.find(table);
        if (kept == before.columns.end()) {
            whole = Exec(connection.get(), "DROP TABLE " + QuoteIdentifier(table), path) && whole;
            continue;
        }
        // If the table had columns a and b and now has a, b and c, only c is dropped.
        for (const std::string& column : Texts(connection.get(), "SELECT name FROM pragma_table_xinfo(?1)", table)) {
            if (kept->second.count(column) == 0) {
                whole = Exec(connection.get(),
                             "ALTER TABLE " + QuoteIdentifier(table) + " DROP COLUMN " + QuoteIdentifier(column), path) &&
                        whole;
            }
        }
    }
    whole = Exec(connection.get(), "PRAGMA user_version = " + std::to_string(before.userVersion), path) && whole;
    // SQLite's own table for AUTOINCREMENT may not be dropped: none of ours makes it.
    for (const std::string& table : Texts(connection.get(), "SELECT name FROM sqlite_master WHERE type = 'table' "
                                                            "AND name LIKE 'sqlite%'")) {
        if (before.columns.count(table) > 0) {
            continue;
        }
        // Tables such as sqlite_stat1, which ANALYZE makes, can be dropped, unlike
        // sqlite_sequence.
        if (table.rfind("sqlite_stat", 0) == 0) {
            whole = Exec(connection.get(), "DROP TABLE " + QuoteIdentifier(table), path) && whole;
        } else {
            ServerLog::Warn("Cannot take back the table ", table, " SQLite added to ", path);
            whole = false;
        }
    }
    // The schema as it was, its version included: other programs that read the file before
    // see the schema they read.
    if (whole) {
        // Comes after the drops because each schema change raises this number: from 7, three
        // additions and three drops would leave 13, and this sets 7 again. After a partial undo
        // the schema differs from the old one, so the number isn't put back.
        whole = Exec(connection.get(), "PRAGMA schema_version = " + std::to_string(before.schemaVersion), path);
    }
    // A COMMIT that fails can leave the transaction open, and the journal mode can't be changed
    // inside one.
    if (!Exec(connection.get(), "COMMIT", path)) {
        Exec(connection.get(), "ROLLBACK", path);
        whole = false;
    }
    if (!before.wal) {
        // Leaving WAL mode needs the file to ourselves: our pools may still be closing. It copies
        // the log into the file, which a full disk refuses at once.
        const auto deadline = std::chrono::steady_clock::now() + JOURNAL_WAIT;
        while (Texts(connection.get(), "PRAGMA journal_mode = DELETE") != std::vector<std::string>{"delete"}) {
            if (sqlite3_errcode(connection.get()) == SQLITE_FULL) {
                ServerLog::Warn("Cannot give ", path, " its rollback journal back: the disk is full.");
                whole = false;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ServerLog::Warn("Cannot give ", path, " its rollback journal back: other connections keep it open.");
                whole = false;
                break;
            }
            std::this_thread::sleep_for(JOURNAL_RETRY);
        }
    }
    ServerLog::Info("Took back what the failed import added to ", path, whole ? "." : ", in part.");
    return whole;
}

}  // namespace Vorn::Module::FullDb
