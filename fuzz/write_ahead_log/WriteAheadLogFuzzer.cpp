// The bytes as the write-ahead log beside a profiler database that is shorter than its header
// says (a copy of the log into it stopped half way): what the log holds
// (ReadCommittedLogPages), then the import's check of the file (ProfilerDbRefusal), which
// counts the pages the log holds as the file's.
//   input: a log whose committed frames hold pages 2 and 3  -> the file is not "cut short"
//   input: anything else                                   -> "the file is cut short: ..."

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sqlite3.h>
#include <unistd.h>

#include "database/WriteAheadLog.h"
#include "fuzz/FuzzSupport.h"
#include "modules/import/project/ProjectParserDb.h"

using namespace Vorn;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t PAGE_SIZE = 4096;

// This process's own folder, removed when the run ends (a crash leaves it for a look).
class OwnFolder {
public:
    OwnFolder() : path(fs::temp_directory_path() / ("pendrask-fuzz-wal-" + std::to_string(::getpid())))
    {
        fs::create_directories(path);
    }
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    ~OwnFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    const fs::path path;
};

const fs::path& Folder()
{
    static const OwnFolder folder;
    return folder.path;
}

std::string Bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A database of three pages whose file keeps only the first: its header counts all three.
std::string BuildCutShortDatabase()
{
    const fs::path path = Folder() / "whole.db";
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_exec(raw, "PRAGMA page_size = 4096; CREATE TABLE t(x); INSERT INTO t VALUES (zeroblob(5000));", nullptr,
                 nullptr, nullptr);
    sqlite3_close(raw);
    return Bytes(path).substr(0, PAGE_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string cutShort = BuildCutShortDatabase();
    const fs::path db = Folder() / "dravik_1.db";
    const std::string log = db.string() + "-wal";
    std::error_code ignored;
    fs::remove(db.string() + "-shm", ignored);
    std::ofstream(db, std::ios::binary) << cutShort;
    std::ofstream(log, std::ios::binary) << Fuzz::TextOf(data, size);

    const auto pages = Module::ReadCommittedLogPages(log);
    if (pages) {
        const uint32_t pageSize = pages->pageSize;
        if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
            Fuzz::Fail("a log with page size " + std::to_string(pageSize) + " was read");
        }
        if (pages->databasePages == 0 || pages->pages.empty() || pages->pages.count(0) != 0) {
            Fuzz::Fail("a log without a committed page, or with page 0, was read");
        }
        if (!pages->firstPage.empty() && (pages->firstPage.size() != pageSize || pages->pages.count(1) == 0)) {
            Fuzz::Fail("the header page image is not a committed page 1 of the log's size");
        }
    }
    const bool logHoldsMissing = pages && pages->pageSize == PAGE_SIZE &&
                                 [&] {
                                     for (uint32_t page = 2; page <= pages->databasePages; ++page) {
                                         if (pages->pages.count(page) == 0) {
                                             return false;
                                         }
                                     }
                                     return true;
                                 }();
    const std::string reason = Module::ProjectParserDb::ProfilerDbRefusal(db.string());
    const bool cutShortTold = reason.rfind("the file is cut short", 0) == 0;
    if (cutShortTold == logHoldsMissing) {
        Fuzz::Fail(std::string(logHoldsMissing ? "pages the log holds counted as missing: "
                                               : "a file missing pages passed the size check: ") +
                   reason);
    }
    if (Bytes(db) != cutShort) {
        Fuzz::Fail("the check changed the file: " + reason);
    }
    return 0;
}
