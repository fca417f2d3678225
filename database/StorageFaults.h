#pragma once
// Writes of a database that the file system refused for want of room (a full disk, a quota),
// and damage found in it, kept by database file so that an import failing after one can say
// so: the statement that failed only knows "database or disk is full" or "database disk image
// is malformed", and the step reporting the failure often not even that. The file layer every
// connection opens through (LongPathVfs) records the writes refused; the import records the
// damage a walk of the file found (ReadOnlyFileWalk) when one of its steps failed. An import
// forgets its file's faults when it starts.
//
//   write of /data/run/x.db-wal refused with ENOSPC
//   -> Describe("/data/run/x.db") == "disk full: /data/run/x.db-wal could not be written:
//      No space left on device"

#include <map>
#include <mutex>
#include <string>

namespace Vorn::Module {

class StorageFaults {
public:
    static StorageFaults& Instance();

    // `file` (the database itself, its journal or its write-ahead log) of `database` could not
    // be written for want of room; `error` is the system's error number. The first fault since
    // the database was last forgotten is kept.
    void RecordNoRoom(const std::string& database, const std::string& file, int error);
    // Damage found in `database`: "it is damaged (database disk image is malformed, in the table
    // TASK)". The first fault since the database was last forgotten is kept.
    void RecordDamage(const std::string& database, const std::string& description);
    // "disk full: <file> could not be written: <system's words>", the damage recorded, or empty
    // without a fault.
    std::string Describe(const std::string& database) const;
    // True when the fault kept for the database is damage.
    bool IsDamaged(const std::string& database) const;
    // A lock the import waited for or was refused was another program's: its writes meet ours.
    // Kept apart from the faults above until the database is forgotten.
    void RecordHeldByAnotherProgram(const std::string& database);
    bool WasHeldByAnotherProgram(const std::string& database) const;
    // `message` with the fault in brackets after it; `message` alone without a fault, or when it
    // already says the fault.
    std::string Explain(const std::string& database, const std::string& message) const;
    void Forget(const std::string& database);

private:
    StorageFaults() = default;

    static std::string Key(const std::string& database);

    mutable std::mutex mutex;
    struct Fault {
        std::string description;
        bool damage = false;
    };
    std::map<std::string, Fault> faults;  // database -> its fault
    std::map<std::string, bool> heldByOthers;
};

}  // namespace Vorn::Module
