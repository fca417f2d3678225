#pragma once
// Helpers of the JSON trace import tests: synthetic trace files of an exact size, a trace
// database registered with the database manager as an import registers it, and readers of
// what landed in it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "modules/import/trace/JsonTraceSplitter.h"
#include "modules/timeline/textdb/TextTraceDatabase.h"
#include "tests/support/ScopedTraceDatabase.h"
#include "tests/support/TempDir.h"

namespace TraceImportTest {

// A trace whose events carry their sequence number "n" and are built to trip a naive
// splitter: a top-level string value "ph", an escaped \"ph\" and braces inside strings.
struct SyntheticTrace {
    bool objectForm = false;
    bool withBaseTime = false;       // object form: "baseTimeNanoseconds" before the events
    int64_t exactBytes = 4096;       // the file's size; 0 gives an empty file
    int64_t bigEventAt = -1;         // when >= 0: an event of more than 1 MiB starts near here
    int64_t lastEventPad = 0;        // the last event is at least this much longer than usual
    int64_t eventCount = 0;          // filled by Write

    // Writes the file and returns its path.
    std::string Write(const std::filesystem::path& path);
};

// The "n" of every event in the ranges read back and parsed, in order; false (with `error`
// set) when a range does not read back as an array of objects.
bool CollectSequence(const std::string& path, const std::vector<Vorn::Module::Timeline::JsonRange>& ranges,
                     std::vector<int64_t>& sequence, std::string& error);

// An imported-trace database file in a private folder, registered under a file id whose parse
// state is RUNNING, with its five tables created.
class RankDatabase {
public:
    explicit RankDatabase(const std::string& fileId);
    RankDatabase(const RankDatabase&) = delete;
    RankDatabase& operator=(const RankDatabase&) = delete;
    ~RankDatabase();

    // A pooled connection, as a chunk task borrows it.
    std::shared_ptr<Vorn::Module::Timeline::TextTraceDatabase> Borrow() const;
    const std::string& FileId() const { return fileId; }
    const std::filesystem::path& Folder() const { return dir.Path(); }

    // The first column of every row, as text ("NULL" for NULL).
    std::vector<std::string> Texts(const std::string& sql) const;
    // Every row, columns joined by '|'.
    std::vector<std::string> Rows(const std::string& sql) const;
    int64_t Count(const std::string& table) const;

private:
    std::string fileId;
    Vorn::Test::TempDir dir{"pendrask-import"};
    std::unique_ptr<Vorn::Test::ScopedTraceDatabase> registration;
};

// Every row of a query on a database file, columns joined by '|' ("NULL" for NULL).
std::vector<std::string> FileRows(const std::filesystem::path& path, const std::string& sql);

// Writes `text` into the rank's folder as `name` and returns its path.
std::string WriteTrace(const RankDatabase& rank, const std::string& name, const std::string& text);

}  // namespace TraceImportTest
