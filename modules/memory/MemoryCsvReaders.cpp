// The four memory CSV readers of MemoryParse: one file of one rank, line by line, into the
// rank's imported memory database.
//
// Each reader: header line -> its kind's header check; every later line with as many cells
// as the header has distinct names -> one row; other lines are skipped. The rank's parse
// state is looked at for every line read, so a reset stops a reader at its next line. A
// reader that stops early drops the rows it buffered, so they never reach a later import.

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/CsvUtil.h"
#include "common/SafeFile.h"
#include "framework/ServerLog.h"
#include "modules/memory/MemoryCsvRows.h"
#include "modules/memory/MemoryDatabases.h"
#include "modules/memory/MemoryParse.h"
#include "modules/memory/TextMemoryDataBase.h"

namespace Vorn::Module::Memory {

using Server::ServerLog;

namespace {

// The log texts and the header check of one kind.
struct CsvKind {
    const char* startText;
    const char* endText;
    const char* costSeparator;
    const char* databaseMessage;
    const char* interruptionMessage;
    const char* emptyHeaderMessage;
    std::vector<const char*> headerFailureMessages;  // after the missing column's own line
    bool (*checkHeader)(HeaderColumns& columns, const CsvCells& cells, std::string* missing);
};

const CsvKind OPERATOR_MEMORY{
    "Start parsing Operator Memory: ",
    "End parsing Operator Memory: ",
    ", cost time: ",
    "Failed cast pointer to text memory db.",
    "Parsing process of operator_memory.csv is interrupted.",
    "First line of operator_memory.csv is not valid",
    {"First line of operator_memory.csv is not valid"},
    &CheckOperatorMemoryHeader,
};

const CsvKind MEMORY_RECORD{
    "Start parsing Memory Record: ",
    "End parsing Memory Record: ",
    ", cost time:",
    "Failed cast pointer to text memory db.",
    "Parsing process of memory_record.csv is interrupted.",
    "Parse failed: The header line of memory_record.csv is invalid.",
    {"The required columns is missing.", "Failed to parse memory_record: header row parse error."},
    &CheckMemoryRecordHeader,
};

const CsvKind STATIC_OP_MEM{
    "Start parsing Memory Static Operator: ",
    "End parsing Static Op Mem: ",
    ", cost time:",
    "Failed cast pointer to text memory db.",
    "Parsing process of static_op_mem.csv is interrupted.",
    "Parse failed: The header line of static_op.csv is invalid.",
    {"The required columns is missing.", "Failed to parse static_op: header row parse error."},
    &CheckStaticOpMemHeader,
};

const CsvKind NPU_MODULE_MEM{
    "Start parsing Npu Module Mem: ",
    "End parsing Npu Module Mem: ",
    ", cost time: ",
    "Could not get the pointer to memory database.",
    "Parsing process of npu_module_mem.csv is interrupted.",
    "The first line of npu_module_mem.csv is not header.",
    {},
    &CheckNpuModuleMemHeader,
};

// Drops the rows buffered since the last batch unless the reader reached the end of its file.
class PendingRowsGuard {
public:
    explicit PendingRowsGuard(TextMemoryDataBase& database) : database(database) {}
    PendingRowsGuard(const PendingRowsGuard&) = delete;
    PendingRowsGuard& operator=(const PendingRowsGuard&) = delete;
    ~PendingRowsGuard()
    {
        if (!finished) {
            database.DiscardPendingRows();
        }
    }
    void Finish() { finished = true; }

private:
    TextMemoryDataBase& database;
    bool finished = false;
};

// Reads one file of `kind`: `addRow(database, columns, cells)` buffers one data row;
// `finish(database)` writes what is buffered and returns the earliest time to register. A
// failure says why in `cause`, in words a user can act on.
template <typename AddRow, typename Finish>
bool ReadMemoryCsv(const CsvKind& kind, const std::string& path, const std::string& fileId, std::string* cause,
                   AddRow addRow, Finish finish)
{
    const auto fail = [cause](const std::string& why) {
        if (cause != nullptr) {
            *cause = why;
        }
        return false;
    };
    const auto start = std::chrono::steady_clock::now();
    ServerLog::Info(kind.startText, path, ", FileId: ", fileId);
    const auto database = std::dynamic_pointer_cast<TextMemoryDataBase>(
        Timeline::GetMemoryDatabase(FileId(fileId)));
    if (database == nullptr) {
        ServerLog::Error(kind.databaseMessage);
        return fail("the rank's memory database is not open");
    }
    PendingRowsGuard pendingRows(*database);
    std::ifstream file = OpenCsvFileSafely(path);
    HeaderColumns columns;
    bool headerExpected = true;
    std::string line;
    while (std::getline(file, line)) {
        if (IsMemoryParseInterrupted(fileId)) {
            ServerLog::Error(kind.interruptionMessage);
            return fail("the import was stopped");
        }
        const CsvCells cells = StringUtil::SplitCsvLine(line);
        if (headerExpected) {
            if (cells.empty()) {
                ServerLog::Error(kind.emptyHeaderMessage);
                return fail("its first line is empty, where the header is expected");
            }
            std::string missing;
            if (!kind.checkHeader(columns, cells, &missing)) {
                for (const char* message : kind.headerFailureMessages) {
                    ServerLog::Error(message);
                }
                return fail("its header lacks the column \"" + missing + "\"");
            }
            headerExpected = false;
            continue;
        }
        if (cells.size() == columns.size()) {
            addRow(*database, columns, cells);
        }
    }
    const uint64_t earliest = finish(*database);
    pendingRows.Finish();
    const auto cost = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ServerLog::Info(kind.endText, path, kind.costSeparator, cost.count());
    RegisterEarliestTime(fileId, earliest);
    return true;
}

}  // namespace

bool MemoryParse::ParseOperatorMemoryFile(const std::string& path, const std::string& fileId, std::string* cause)
{
    return ReadMemoryCsv(
        OPERATOR_MEMORY, path, fileId, cause,
        [](TextMemoryDataBase& database, const HeaderColumns& columns, const CsvCells& cells) {
            database.AddOperator(ParseOperatorMemoryRow(columns, cells));
        },
        [](TextMemoryDataBase& database) {
            database.FlushPendingOperators();
            return database.QueryMinOperatorAllocationTime();
        });
}

bool MemoryParse::ParseMemoryRecordFile(const std::string& path, const std::string& fileId, std::string* cause)
{
    return ReadMemoryCsv(
        MEMORY_RECORD, path, fileId, cause,
        [](TextMemoryDataBase& database, const HeaderColumns& columns, const CsvCells& cells) {
            database.AddRecord(ParseMemoryRecordRow(columns, cells));
        },
        [](TextMemoryDataBase& database) {
            database.FlushPendingRecords();
            return database.QueryMinRecordTimestamp();
        });
}

bool MemoryParse::ParseStaticOpMemFile(const std::string& path, const std::string& fileId, std::string* cause)
{
    // Static operators carry no time: the rank's record minimum stands for them.
    return ReadMemoryCsv(
        STATIC_OP_MEM, path, fileId, cause,
        [](TextMemoryDataBase& database, const HeaderColumns& columns, const CsvCells& cells) {
            database.AddStaticOp(ParseStaticOpMemRow(columns, cells));
        },
        [](TextMemoryDataBase& database) {
            database.FlushPendingStaticOps();
            return database.QueryMinRecordTimestamp();
        });
}

bool MemoryParse::ParseNpuModuleMemFile(const std::string& path, const std::string& fileId, std::string* cause)
{
    return ReadMemoryCsv(
        NPU_MODULE_MEM, path, fileId, cause,
        [this](TextMemoryDataBase& database, const HeaderColumns& columns, const CsvCells& cells) {
            database.AddComponent(ParseNpuModuleMemRow(columns, cells, kbPerMb));
        },
        [](TextMemoryDataBase& database) {
            database.FlushPendingComponents();
            return database.QueryMinComponentTimestamp();
        });
}

}  // namespace Vorn::Module::Memory
