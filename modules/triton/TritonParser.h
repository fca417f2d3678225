#pragma once
// The import of a Triton kernel memory profile, "memory_info.json", one parser per process.
// Parse reads and checks the file on a thread of its own, converts it into the records
// of the Triton store (TritonDataManager) and tells the front end the outcome:
// "parse/tritonCompleted", or "parse/fail" with the reason. Every import empties the store
// first, so a failed import leaves no Triton data.
//
//   {"Header": {"KernelName": "k"},
//    "Record": [{"scope": "ub", "status": "ok", "err_msg": "",
//                "memory_info_array": [{"buffer": "b", "extent": 256, "offset": [0, 64],
//                                        "is_tmpbuf": false, "alloc_time_in_ir": 1,
//                                        "life_time_in_ir": [1, 4], "source_location": "x.py:3"}]}]}
//   -> scope "ub": one segment of total size 64 with two blocks of 32 bytes (extent / 8) at
//      offsets 0 and 64, alive from 1 to 4

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "modules/triton/TritonDataManager.h"
#include "protocol/TritonMemoryRecords.h"

namespace Vorn::Module::Triton {

struct ParseResult {
    bool success = false;
    std::string message;
};

// The records of one checked file, before they go into the store.
struct TritonMemoryInfo {
    TritonBasicInfo basicInfo;
    std::map<std::string, TritonScopeStatus> statuses;  // the last record of a scope wins
    TritonMemoryData memoryData;                         // likewise
};

class TritonParser {
public:
    static constexpr const char* MEMORY_INFO_FILE = "memory_info.json";
    static constexpr const char* NOT_FOUND = "Not found triton file";
    static constexpr const char* INVALID_DATA = "Invalid Data";
    static constexpr const char* PARSE_FAILED = "Failed to parse triton file.";

    static TritonParser& Instance();
    TritonParser(const TritonParser&) = delete;
    TritonParser& operator=(const TritonParser&) = delete;

    const std::string& GetFileName() const { return fileName; }

    // Imports the file at `path` and sends the outcome event; returns once it is sent. Imports
    // run one at a time. The caller starts it once the import's reply is out, so that no event
    // overtakes the reply (the project import waits for that reply of its own import).
    void Parse(const std::string& path);
    // Empties the store; keeps `path` as the file to read when it passes the path check.
    void SetFilePath(const std::string& path);
    ParseResult ParseFiles();
    // Reads, checks and converts one file and fills the store.
    static ParseResult ReadMemoryInfo(const std::string& path);
    // The structure check of a parsed file; the first failed check is logged.
    static bool CheckMemoryInfoJson(const rapidjson::Value& document);
    // The records of a document that passed CheckMemoryInfoJson.
    static TritonMemoryInfo ConvertMemoryInfo(const rapidjson::Value& document);
    void SendParseResultEvent(const ParseResult& result);

private:
    TritonParser() = default;
    std::vector<std::string> GetFiles();
    static void SendFailEvent(const std::string& path, const std::string& error);

    const std::string fileName = MEMORY_INFO_FILE;
    std::mutex parseMutex;  // one import at a time: the file list and the store are shared
    std::mutex mutex;       // guards `files`
    std::vector<std::string> files;
};

}  // namespace Vorn::Module::Triton
