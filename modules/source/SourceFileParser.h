#pragma once
// The operator-binary (source) file parser, one per process. An operator-profiling bin file
// is a plain sequence of typed blocks, each a 12-byte header and its payload:
//
//   offset 0  8 bytes  content length (little-endian; SOURCE_CODE payloads add a 4096-byte
//                      path field in front of the text it counts)
//          8  1 byte   block type        9  1 byte  padding length (bytes at the payload's end
//                                                   that hold no data)
//         10  1 byte   instruction version in API_INSTRUCTION blocks; 0x5A in the first block
//         11  1 byte   0x5A in the first block
//
// The parser checks a file's first header, indexes the blocks of the opened file (and of a
// baseline file), and answers what the import reply needs: whether cache-line records exist
// and the instruction version. The source and API data of the blocks and the simulated
// timeline are not read yet: the core and source lists stay empty and the parse of a file
// ends with a failure saying so, after the import reply.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/FileParser.h"

namespace Vorn {
class ThreadPool;
}

namespace Vorn::Module::Source {

enum DataBlockType : int {
    SOURCE_CODE = 1,
    TIMELINE = 2,
    API_FILE = 3,
    API_INSTRUCTION = 4,
    CACHELINE_RECORDS = 14,
};

// The data range [start, end) of one block in the file.
struct BlockPosition {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const BlockPosition&) const = default;
};

// Block type -> data ranges of the blocks of that type, in file order.
using BlockIndex = std::map<int, std::vector<BlockPosition>>;

class SourceFileParser : public FileParser {
public:
    static constexpr size_t HEADER_BYTES = 12;
    static constexpr int64_t SOURCE_PATH_FIELD_BYTES = 4096;
    static constexpr uint8_t FIRST_BLOCK_MARK = 0x5A;
    static constexpr uint16_t DEFAULT_INSTR_VERSION = 90;
    static constexpr const char* TIMELINE_NOT_SUPPORTED = "The simulated timeline of operator binaries is not supported yet.";

    static SourceFileParser& Instance();
    // Visible for testing: a parser of its own (the backend uses Instance()).
    SourceFileParser();
    ~SourceFileParser() override;

    // True when the path passes the length check, opens, and its first header has a content
    // length other than 0 and 0x5A in bytes 10 and 11. `error` is not written.
    bool CheckBinFile(const std::string& path, std::string& error);
    // Appends the data range of every block from the stream's position to `index`; the
    // instruction version takes the byte of every API_INSTRUCTION header read. False (logged)
    // on a malformed block; the ranges read before it stay.
    bool BuildBlockIndex(std::istream& stream, int64_t fileSize, BlockIndex& index);

    // (not used, rank id, path, file id): indexes the file's blocks (into the baseline's index
    // when the rank is the baseline's) and queues the end of the parse, which waits for the
    // import reply. False, with nothing queued, when the file cannot be read or indexed.
    bool Parse(const std::vector<std::string>& filePaths, const std::string& rankId, const std::string& filePath,
               const std::string& fileId) override;
    // Waits for the parse tasks, then forgets the opened file's blocks and the parse state.
    // The file paths, the baseline and the instruction version stay.
    void Reset() override;

    void SetFilePath(const std::string& path);
    std::string GetFilePath();
    void SetBaselineFilePath(const std::string& path);
    std::string GetBaselineFilePath();
    // True when `path` is the opened file and its blocks are indexed.
    bool IsCurrentFile(const std::string& path);
    // The baseline becomes a copy of the opened file and its blocks.
    void UseCurrentAsBaseline();
    // Forgets the baseline file and its blocks.
    void ResetBaseline();

    std::vector<std::string> GetCoreList();
    std::vector<std::string> GetSourceList();
    bool HasCachelineRecords();
    uint16_t GetInstrVersion();
    // Visible for testing.
    void WaitForTasks();
    BlockIndex GetBlockIndex();
    BlockIndex GetBaselineBlockIndex();

private:
    void EndParseTask(uint64_t generation, const std::string& rankId, const std::string& fileId);

    std::unique_ptr<ThreadPool> pool;
    std::mutex dataMutex;
    std::string filePath;
    BlockIndex blockIndex;
    std::string baselineFilePath;
    BlockIndex baselineBlockIndex;
    std::atomic<uint16_t> instrVersion{DEFAULT_INSTR_VERSION};
};

}  // namespace Vorn::Module::Source
