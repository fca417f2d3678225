#pragma once
// The kernel CSV import of the text projects: for each rank it finds the kernel CSV files
// ("kernel_details.csv", "op_summary[_slice_N]_<digits>.csv"), runs one task on its own pool of
// four threads that fills the table "kernel_detail" of the rank's database file, keeps the
// rank's state under "[Kernel]" + file id, and announces the rank with
// "parse/operatorCompleted" (one event per device of the rows, "[DRAVIK]<file id>__<device>",
// or the plain file id when the rows name the file id itself).
//
//   KernelParse::Instance().ParseRank({fileId, folder, dbPath});   // normal import
//   KernelParse::Instance().Parse({}, fileId, folder, dbPath);     // baseline: never announced
//   KernelParse::Instance().Reset();                               // new import, "remote/reset"
//
// A task waits until the import has been answered. A rank whose table holds a finished import
// ("FINISH") reads nothing and is announced from the table. A rank that fails is announced
// with "status" false and the reason, except when a reset stopped it. Reset must not run on
// the parser's pool: it waits for the running tasks.
//
// Line mapping (KernelCsvRows.cpp): SplitCsvLine per line, PrepareHeaders for the first
// line, ConvertRow per data line with as many fields as the header has names.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "database/FileParser.h"
#include "framework/ThreadPool.h"
#include "modules/operator/KernelDetailRow.h"

namespace Vorn::Module::Summary {

class TextSummaryDataBase;

// What the project import passes for one rank of a normal import.
struct KernelRankEntry {
    std::string fileId;  // names the rank's state, database and event
    std::string folder;  // the rank's profiling folder, searched for kernel CSV files
    std::string dbPath;  // the rank's database file
    std::string rankKey;   // with the file id, the key of the rank's records (the event's rank list)
    std::string deviceId;  // the rank's device as the project import found it; may be empty
};

struct KernelFileState;

// Copies or converts some fields of one line into the row.
using KernelRowConverter = void (*)(const KernelFileState& state, const std::vector<std::string>& fields,
                                    const std::string& defaultDevice, KernelDetailRow& row);

// What the header of one kernel CSV file decides for its data lines.
struct KernelFileState {
    std::map<std::string, size_t> headerIndex;
    std::vector<KernelRowConverter> converters;
    std::vector<std::string> counterHeaders;
    bool useBlockNum = false;
};

class KernelParse : public FileParser {
public:
    static constexpr uint32_t THREAD_COUNT = 4;
    static constexpr size_t MAX_HEADER_FIELDS = 100;

    static KernelParse& Instance();
    ~KernelParse() override;

    // The kernel CSV files below the folders, in folder order and by name within each.
    static std::vector<std::string> FindKernelFiles(const std::vector<std::string>& folders);
    // Normal import of one rank; true when its task was queued (or is queued or running).
    bool ParseRank(const KernelRankEntry& entry);
    // Baseline import of the rank `fileId` from the kernel files below `folder` into the
    // database `dbPath`; `files` is not read. True when the task was queued.
    bool Parse(const std::vector<std::string>& files, const std::string& fileId, const std::string& folder,
               const std::string& dbPath) override;
    // Sends "module.reset", waits for the running tasks and drops every operator database.
    void Reset() override;

    // ---- Line mapping ----

    // Makes sure the converter table exists (it is built once and only read afterwards).
    static void RegisterRowConverters();
    // Fields of one line; `trailingComma`, when given, tells whether the line ended in a
    // comma outside quotes (whose empty last field is not among the fields).
    static std::vector<std::string> SplitCsvLine(const std::string& line, bool* trailingComma = nullptr);
    // The header analysis without the database: converters, positions, block column and
    // counter headers. False with the reason in `error` (the state is then unusable).
    static bool AnalyseHeaders(const std::vector<std::string>& fields, KernelFileState& state, std::string& error);
    // AnalyseHeaders, then the counter columns the table lacks and the insert statement.
    static bool PrepareHeaders(TextSummaryDataBase& database, const std::vector<std::string>& fields,
                               KernelFileState& state, std::string& error);
    // Base header check and the converters of every key the header holds.
    static bool SelectRowConverters(std::vector<std::string> fields, std::vector<KernelRowConverter>& converters);
    // The counter headers from "aicore_time(us)" on, rewritten; false when one is refused.
    static bool NormalizePmuHeader(const std::vector<std::string>& fields, std::vector<std::string>& counterHeaders);
    static KernelDetailRow ConvertRow(const KernelFileState& state, const std::vector<std::string>& fields,
                                      const std::string& defaultDevice);

    // Visible for testing: the notification ids of a finished rank.
    static std::vector<std::string> NotificationIds(const std::set<std::string>& devices, const std::string& fileId);
    // Visible for testing: the key of the rank list of a notification id.
    static std::string RankListKey(const std::string& rankId);

private:
    KernelParse();

    bool QueueRank(const std::vector<std::string>& files, const std::string& fileId, const std::string& dbPath);
    void SetStatusEventCallback();
    // The rank key and device the project import gave for a file id (empty when none).
    KernelRankEntry EntryOf(const std::string& fileId);
    std::string DefaultDevice(const std::string& fileId);
    void RunRankTask(const std::vector<std::string>& files, const std::string& fileId, const std::string& dbPath);
    bool ImportRank(const std::vector<std::string>& files, const std::string& fileId, const std::string& dbPath,
                    std::string& error);
    bool ParseKernelFiles(const std::vector<std::string>& files, const std::string& fileId, const std::string& dbPath,
                          std::string& error);
    bool ParseKernelFile(const std::string& path, const std::string& fileId, const std::string& key,
                         std::set<std::string>& devices, std::string& error);
    void FinishRank(const std::set<std::string>& devices, const std::string& fileId, const std::string& dbPath);
    void OnParseEnd(const std::string& id, const std::string& dbPath, bool ok, const std::string& error);
    void SendParseStatusEvent(const std::string& rankId, const std::string& dbPath, bool status,
                              const std::string& error);

    std::atomic<bool> queuedSinceReset{false};
    std::mutex entriesMutex;
    std::map<std::string, KernelRankEntry> entries;  // by file id

    // Last, so that it stops before the members its tasks use go.
    ThreadPool pool{THREAD_COUNT};
};

}  // namespace Vorn::Module::Summary
