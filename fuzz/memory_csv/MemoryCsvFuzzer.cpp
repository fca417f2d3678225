// The four memory CSV readers: the first byte picks the kind (operator_memory, memory_record,
// static_op_mem, npu_module_mem), the rest is the file. Properties: a file whose header lacks
// the kind's required names is refused; the rank's table gains exactly one row per line after
// the header with as many cells as the header has distinct names, and nothing when the file
// is refused.
//   input "\x01" "Component,Timestamp(us),Device Type,Total Allocated(MB),Total Reserved(MB)\n"
//         "APP,12.5,NPU:0,1,2\nshort,line\n" -> accepted, one row more in "record"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>


#include "common/CsvUtil.h"
#include "common/ParseStatusManager.h"
#include "database/DataBaseManager.h"
#include "fuzz/FuzzSupport.h"
#include "modules/memory/MemoryCsvRows.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/MemoryParse.h"
#include "modules/memory/TextMemoryDataBase.h"

using namespace Vorn;
using namespace Vorn::Module;
using namespace Vorn::Module::Memory;

namespace {

struct Kind {
    bool (MemoryParse::*read)(const std::string& path, const std::string& fileId, std::string* cause);
    const char* table;
    std::vector<std::vector<std::string>> requiredLists;  // one of them must be whole
};

const Kind KINDS[] = {
    {&MemoryParse::ParseOperatorMemoryFile, "operator", {OPERATOR_MEMORY_COLUMNS}},
    {&MemoryParse::ParseMemoryRecordFile, "record", {MEMORY_RECORD_MB_COLUMNS, MEMORY_RECORD_KB_COLUMNS}},
    {&MemoryParse::ParseStaticOpMemFile, "static_op", {STATIC_OP_MEM_COLUMNS}},
    {&MemoryParse::ParseNpuModuleMemFile, "module", {NPU_MODULE_MEM_MB_COLUMNS, NPU_MODULE_MEM_KB_COLUMNS}},
};

// The rank the readers write to: a database of this process, its tables ready, its memory
// parse state running.
class FuzzRank {
public:
    FuzzRank()
        : path((folder.Path() / "morvenic_data.db").string())
    {
        database = std::dynamic_pointer_cast<TextMemoryDataBase>(
            Timeline::CreateMemoryDatabase(FILE_ID, path));
        if (database == nullptr || !database->OpenDb(path, false) || !database->DropMemoryTables() ||
            !database->CreateMemoryTables() || !database->InitInsertStatements()) {
            Fuzz::Fail("cannot set up the rank database");
        }
        ParseStatusManager::Instance().SetStatus(MemoryParseKey(FILE_ID), ParseState::RUNNING);
    }
    ~FuzzRank()
    {
        database.reset();
        Timeline::DataBaseManager::Instance().ClearDatabases(Timeline::DatabaseKind::MEMORY);
    }
    FuzzRank(const FuzzRank&) = delete;
    FuzzRank& operator=(const FuzzRank&) = delete;

    int64_t Rows(const char* table) const
    {
        auto statement = database->CreatePreparedStatement(std::string("SELECT COUNT(*) FROM ") + table);
        if (statement == nullptr || sqlite3_step(statement->GetRawStatement()) != SQLITE_ROW) {
            Fuzz::Fail(std::string("cannot count ") + table);
        }
        return sqlite3_column_int64(statement->GetRawStatement(), 0);
    }

    static constexpr const char* FILE_ID = "fuzz-memory-rank";

private:
    Fuzz::ScratchFolder folder{"memory"};
    std::string path;
    std::shared_ptr<TextMemoryDataBase> database;
};

// The lines as the readers see them: split at each line feed, the last one without it.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool HasAll(const std::set<std::string>& names, const std::vector<std::string>& required)
{
    for (const auto& name : required) {
        if (names.count(name) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    Fuzz::PrepareBackend();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const FuzzRank rank;
    static const Fuzz::ScratchFile scratch("memory-csv");
    const Kind& kind = KINDS[data[0] % 4];
    const std::string text = Fuzz::TextOf(data + 1, size - 1);

    const auto lines = Lines(Fuzz::CsvTextAsRead(text));
    int64_t expected = 0;
    bool headerPasses = true;
    if (!lines.empty()) {
        const auto header = StringUtil::SplitCsvLine(lines.front());
        const std::set<std::string> names(header.begin(), header.end());
        headerPasses = false;
        for (const auto& required : kind.requiredLists) {
            headerPasses = headerPasses || HasAll(names, required);
        }
        for (size_t i = 1; i < lines.size(); ++i) {
            expected += StringUtil::SplitCsvLine(lines[i]).size() == names.size() ? 1 : 0;
        }
    }

    const int64_t before = rank.Rows(kind.table);
    std::string cause;
    const bool read = (MemoryParse::Instance().*kind.read)(scratch.Write(text), FuzzRank::FILE_ID, &cause);
    const int64_t gained = rank.Rows(kind.table) - before;
    if (!read && cause.empty()) {
        Fuzz::Fail("a refused file gave no cause");
    }
    if (read && !headerPasses) {
        Fuzz::Fail("a header without the required names was accepted");
    }
    if (read && gained != expected) {
        Fuzz::Fail("rows stored differ from the fitting data lines");
    }
    if (!read && gained != 0) {
        Fuzz::Fail("a refused file stored rows");
    }
    return 0;
}
