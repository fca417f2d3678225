#pragma once
// The import of a Triton kernel memory profile, "memory_info.json", one parser per process.
// Parse waits for the import reply, reads and checks the file in a task of the shared pool
// and tells the front end the outcome: "parse/tritonCompleted", or "parse/fail" with the
// reason. The store of the Triton views is not built yet, so a good file is only checked.
//
//   {"Header": {"KernelName": "k"},
//    "Record": [{"scope": "ub", "status": "ok", "err_msg": "",
//                "memory_info_array": [{"buffer": "b", "extent": 64, "offset": [0, 8],
//                                        "is_tmpbuf": false, "alloc_time_in_ir": 1,
//                                        "life_time_in_ir": [1, 4], "source_location": "x.py:3"}]}]}

#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace Vorn::Module::Triton {

struct ParseResult {
    bool success = false;
    std::string message;
};

class TritonParser {
public:
    static constexpr const char* MEMORY_INFO_FILE = "memory_info.json";
    static constexpr const char* NOT_FOUND = "Not found triton file";
    static constexpr const char* INVALID_DATA = "Invalid Data";

    static TritonParser& Instance();
    TritonParser(const TritonParser&) = delete;
    TritonParser& operator=(const TritonParser&) = delete;

    const std::string& GetFileName() const { return fileName; }

    // Imports the file at `path` and sends the outcome event; returns once it is sent.
    void Parse(const std::string& path);
    // Keeps `path` as the file to read when it passes the path check for reading.
    void SetFilePath(const std::string& path);
    ParseResult ParseFiles();
    static ParseResult ReadMemoryInfo(const std::string& path);
    // The structure check of a parsed file; the first failed check is logged.
    static bool CheckMemoryInfoJson(const rapidjson::Value& document);
    void SendParseResultEvent(const ParseResult& result);

private:
    TritonParser() = default;
    std::vector<std::string> GetFiles();

    const std::string fileName = MEMORY_INFO_FILE;
    std::mutex mutex;
    std::vector<std::string> files;
};

}  // namespace Vorn::Module::Triton
