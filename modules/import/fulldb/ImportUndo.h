#pragma once
// What a profiler database was before an import's first write, so that an import that fails on
// damage in it can take back what it added: the journal mode (bytes 18 and 19 of the header),
// the user and schema versions, the tables with their columns and the indexes. Read on a read-only
// connection that touches nothing.
//
//   ImportUndo::Instance().Remember(path);   // before the pool that switches the journal opens
//   ...  the import writes, then fails on damage ...
//   ImportUndo::Instance().Undo(path);       // every connection of ours to the file closed
//
// The undo drops the indexes and tables the file did not have (SQLite's own sqlite_sequence,
// which AUTOINCREMENT made, cannot be dropped), drops the columns it did not have (where the
// table still reads: dropping a column rewrites every row), restores the user version, the
// schema version once every table and column of ours is gone and, when
// the file was not in WAL mode, its rollback journal: the -wal and -shm files go with it.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "database/FileInode.h"

namespace Vorn::Module::FullDb {

// What a write of another program changes in or beside a database: its size and time, its
// header's change counter and its write-ahead log's size and time. Two equal marks taken while no
// connection of ours writes the file mean no program wrote it in between.
std::string WriteMark(const std::string& path);

// The failure an import names when the file changed under its checks.
std::string AnotherWriterRefusal(const std::string& path);

class ImportUndo {
public:
    static ImportUndo& Instance();

    // Reads what the file is now. Unless `anew`, a state an earlier import kept of it stays (the
    // file is open from that import, which has not ended: what it was before that one is what
    // it goes back to); pass `anew` for a file no pool of ours has open, or one replaced since.
    // An undo that could not end (a full disk) keeps its state for the same file, `anew` or not:
    // what the file was before that import is still what a failure takes it back to.
    void Remember(const std::string& path, bool anew);
    // Takes back what was added since Remember; false when some of it stays (logged), and the
    // state is kept for the file's next import.
    bool Undo(const std::string& path);
    // The state goes: the import ended, well or not.
    void Forget(const std::string& path);
    // Every state goes (a reset).
    void Clear();

    // A failed import's take-back of the file, from its queueing to its end: our own writes
    // (the log folded in, the pool closed, the undo), which a check of a later import must not
    // take for another program's. Ends when the token goes.
    using TakingBack = std::shared_ptr<void>;
    TakingBack TakeBackBegins(const std::string& path);
    // Waits, at most `most`, until no take-back of the file runs; false when one still does.
    bool WaitForTakeBack(const std::string& path, std::chrono::milliseconds most);

    struct Before {
        bool wal = false;
        int64_t userVersion = 0;
        int64_t schemaVersion = 0;
        std::map<std::string, std::set<std::string>> columns;  // table -> its columns
        std::set<std::string> indexes;
        std::optional<FileInode> file;  // which file was read
        bool undoing = false;           // an undo of it runs
        bool undoLeftSome = false;      // an undo of it could not take back everything
    };
    // Visible for testing.
    static std::optional<Before> Read(const std::string& path);

private:
    ImportUndo() = default;

    // The undo's writes; false when some of what was added stays.
    static bool TakeBack(const std::string& path, const Before& before);

    std::mutex lock;
    std::map<std::string, Before> kept;  // normalised path -> the file before
    std::map<std::string, int> takingBack;  // normalised path -> take-backs queued or running
    std::condition_variable takeBackEnded;
};

}  // namespace Vorn::Module::FullDb
