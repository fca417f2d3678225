#pragma once
// Writes of a database that the file system refused for want of room (a full disk, a quota),
// kept by database file so that an import failing after one can say so: the statement that
// failed only knows "database or disk is full", and the step reporting the failure often not
// even that. The file layer every connection opens through (LongPathVfs) records them; an
// import forgets its file's faults when it starts.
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
    // "disk full: <file> could not be written: <system's words>", or empty without a fault.
    std::string Describe(const std::string& database) const;
    // `message` with the fault in brackets after it; `message` alone without a fault.
    std::string Explain(const std::string& database, const std::string& message) const;
    void Forget(const std::string& database);

private:
    StorageFaults() = default;

    static std::string Key(const std::string& database);

    mutable std::mutex mutex;
    std::map<std::string, std::string> faults;  // database -> its fault's description
};

}  // namespace Vorn::Module
