#include "modules/source/SourceFileParser.h"

#include <array>
#include <istream>
#include <limits>

#include "common/ImportResponseGate.h"
#include "common/ParseStatusManager.h"
#include "common/SafeFile.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"
#include "framework/ThreadPool.h"
#include "framework/TraceIdManager.h"
#include "modules/global/BaselineContext.h"
#include "modules/global/SendReadFileFailEvent.h"

namespace Vorn::Module::Source {

namespace {

constexpr size_t POOL_THREADS = 4;
constexpr size_t TYPE_OFFSET = 8;
constexpr size_t PADDING_OFFSET = 9;
constexpr size_t RESERVE0_OFFSET = 10;
constexpr size_t RESERVE1_OFFSET = 11;
constexpr int64_t INT64_LIMIT = std::numeric_limits<int64_t>::max();

using Header = std::array<unsigned char, SourceFileParser::HEADER_BYTES>;

uint64_t ReadLittleEndian64(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

bool ReadBytes(std::istream& stream, unsigned char* target, size_t count)
{
    stream.read(reinterpret_cast<char*>(target), static_cast<std::streamsize>(count));
    return static_cast<size_t>(stream.gcount()) == count && !stream.fail();
}

bool AtEnd(std::istream& stream)
{
    return stream.peek() == std::char_traits<char>::eof();
}

}  // namespace

SourceFileParser& SourceFileParser::Instance()
{
    static SourceFileParser instance;
    return instance;
}

SourceFileParser::SourceFileParser() : pool(std::make_unique<ThreadPool>(POOL_THREADS)) {}

SourceFileParser::~SourceFileParser()
{
    pool->ShutDown();
}

bool SourceFileParser::CheckBinFile(const std::string& path, std::string& /*error*/)
{
    if (!FileUtil::CheckFilePathLength(path)) {
        Server::ServerLog::Error("File path length check failed.");
        return false;
    }
    auto stream = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (!stream.good()) {
        Server::ServerLog::Error("Failed to open file, file is invalid!");
        return false;
    }
    std::array<unsigned char, 8> length{};
    std::array<unsigned char, 2> reserve{};
    const bool lengthRead = ReadBytes(stream, length.data(), length.size());
    const bool reserveRead =
        lengthRead && stream.seekg(static_cast<std::streamoff>(RESERVE0_OFFSET)) && ReadBytes(stream, reserve.data(), 2);
    if (!reserveRead) {
        Server::ServerLog::Error("Can't read contentLength and reverse.");
        return false;
    }
    return ReadLittleEndian64(length.data()) != 0 && reserve[0] == FIRST_BLOCK_MARK && reserve[1] == FIRST_BLOCK_MARK;
}

bool SourceFileParser::BuildBlockIndex(std::istream& stream, int64_t fileSize, BlockIndex& index)
{
    if (AtEnd(stream)) {
        return true;
    }
    while (true) {
        Header header{};
        // A header cut off by the end of the file ends the index: the last payload ended
        // there.
        if (!ReadBytes(stream, header.data(), header.size())) {
            return true;
        }
        uint64_t length = ReadLittleEndian64(header.data());
        const int type = header[TYPE_OFFSET];
        const uint64_t padding = header[PADDING_OFFSET];
        if (fileSize < 0 || length > static_cast<uint64_t>(fileSize)) {
            Server::ServerLog::Error("The size of data block is greater than bin file size : ", std::to_string(length));
            return false;
        }
        if (type == SOURCE_CODE) {
            if (length > static_cast<uint64_t>(INT64_LIMIT - SOURCE_PATH_FIELD_BYTES)) {
                Server::ServerLog::Error("Source code data block in selected file is invalid which data size is :",
                                         std::to_string(length));
                return false;
            }
            length += SOURCE_PATH_FIELD_BYTES;
        }
        if (type == API_INSTRUCTION) {
            instrVersion = header[RESERVE0_OFFSET];
        }
        const int64_t start = stream.tellg();
        if (start < 0 || length > static_cast<uint64_t>(INT64_LIMIT - start) ||
            static_cast<uint64_t>(start) + length < padding) {
            Server::ServerLog::Error("Parse source file failed, source file is invalid.");
            return false;
        }
        const int64_t end = start + static_cast<int64_t>(length) - static_cast<int64_t>(padding);
        if (length == 0 || end <= start) {
            Server::ServerLog::Error("Data error: the start position is greater than the end position.");
            return false;
        }
        index[type].push_back({start, end});
        if (!stream.seekg(static_cast<std::streamoff>(length), std::ios::cur) || AtEnd(stream)) {
            return true;
        }
    }
}

bool SourceFileParser::Parse(const std::vector<std::string>& /*filePaths*/, const std::string& rankId,
                             const std::string& path, const std::string& fileId)
{
    if (!FileUtil::CheckFilePathLength(path)) {
        Server::ServerLog::Error("Parse bin file failed cause path length is too long.");
        return false;
    }
    auto stream = OpenReadFileSafely(path, std::ios::in | std::ios::binary);
    if (!stream.good()) {
        Server::ServerLog::Error("Open bin file failed: ", path);
        Global::SendReadFileFailEvent(path, "file can be written by others.");
        return false;
    }
    auto& baseline = Global::BaselineContext::Instance();
    const bool isBaseline = baseline.IsBaselineFileId(fileId) || baseline.IsBaselineFileId(rankId);
    const int64_t size = FileUtil::GetFileSize(path);
    if (size < 1) {
        Server::ServerLog::Error("Check size of bin file failed when parse data blocks, the size is ",
                                 std::to_string(size));
        return false;
    }
    BlockIndex built;
    const bool indexed = BuildBlockIndex(stream, size, built);
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        (isBaseline ? baselineBlockIndex : blockIndex) = std::move(built);
        if (!indexed) {
            return false;
        }
        // The source data always comes from the opened file; its three lists exist from now
        // on, so the opened file counts as loaded even without such blocks.
        for (const int type : {SOURCE_CODE, API_FILE, API_INSTRUCTION}) {
            blockIndex[type];
        }
    }
    ParseStatusManager::Instance().SetStatus(fileId, ParseState::QUEUED);
    const uint64_t generation = ParseStatusManager::Instance().GetImportGeneration();
    pool->AddTask([this, generation, rankId, fileId] { EndParseTask(generation, rankId, fileId); },
                  TraceIdManager::GetTraceId());
    return true;
}

void SourceFileParser::EndParseTask(uint64_t generation, const std::string& rankId, const std::string& fileId)
{
    if (!WaitImportRespondedOf(generation) || !ParseStatusManager::Instance().TryStart(fileId)) {
        Server::ServerLog::Info("Pre task skip this file cause set running status failed: ", fileId);
        return;
    }
    ParseStatusManager::Instance().SetStatus(fileId, ParseState::FAILED);
    NotifyParseEnd(rankId, fileId, false, TIMELINE_NOT_SUPPORTED);
}

void SourceFileParser::Reset()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    Server::ServerLog::Info("Reset file parser and wait task completed.");
    pool->Reset();
    Server::ServerLog::Info("Task completed.");
    blockIndex.clear();
    ClearParseState();
    Server::ServerLog::Info("End reset file parser.");
}

void SourceFileParser::SetFilePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    filePath = path;
}

std::string SourceFileParser::GetFilePath()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return filePath;
}

void SourceFileParser::SetBaselineFilePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    baselineFilePath = path;
}

std::string SourceFileParser::GetBaselineFilePath()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return baselineFilePath;
}

bool SourceFileParser::IsCurrentFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return path == filePath && !blockIndex.empty();
}

void SourceFileParser::UseCurrentAsBaseline()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    baselineFilePath = filePath;
    baselineBlockIndex = blockIndex;
}

void SourceFileParser::ResetBaseline()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    baselineFilePath.clear();
    baselineBlockIndex.clear();
}

std::vector<std::string> SourceFileParser::GetCoreList()
{
    return {};
}

std::vector<std::string> SourceFileParser::GetSourceList()
{
    return {};
}

bool SourceFileParser::HasCachelineRecords()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    const auto found = blockIndex.find(CACHELINE_RECORDS);
    return found != blockIndex.end() && !found->second.empty();
}

uint16_t SourceFileParser::GetInstrVersion()
{
    return instrVersion;
}

void SourceFileParser::WaitForTasks()
{
    pool->WaitForAllTasks();
}

BlockIndex SourceFileParser::GetBlockIndex()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return blockIndex;
}

BlockIndex SourceFileParser::GetBaselineBlockIndex()
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return baselineBlockIndex;
}

}  // namespace Vorn::Module::Source
