#pragma once
// An owner of JSON trace imports for the parser tests: registers a rank's database as project
// import does (the pool under the database path, which is the file id, the rank id as its
// alias), installs both callbacks on a parser and records what they hear.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "database/FileParser.h"

namespace TraceImportTest {

struct ParseEndReport {
    std::string id;
    std::string dbPath;
    bool success = false;
    std::string message;
};

struct ProgressReport {
    std::string id;
    uint64_t parsed = 0;
    uint64_t total = 0;
    int32_t percent = 0;
};

class ImportOwner {
public:
    explicit ImportOwner(Vorn::Module::FileParser& parser) { Attach(parser); }

    // Sets both callbacks (again after a reset).
    void Attach(Vorn::Module::FileParser& parser);
    // Registers `dbPath` (created on first open) for the rank; returns the file id.
    static std::string Register(const std::string& rankId, const std::string& dbPath);

    // Waits (at most two minutes) until `count` parse-end reports arrived; false on timeout.
    bool WaitForReports(size_t count);
    std::vector<ParseEndReport> Reports();
    std::vector<ProgressReport> Progress();
    std::vector<ParseEndReport> ReportsOf(const std::string& rankId);

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ParseEndReport> reports;
    std::vector<ProgressReport> progress;
};

}  // namespace TraceImportTest
