#include "modules/source/DataBlock.h"

#include <fstream>
#include <istream>

#include "common/StringUtil.h"
#include "framework/ServerLog.h"
#include "platform/CodePage.h"

namespace Vorn::Module::Source {

std::string GetContentString(std::istream& stream, const BlockPosition& position, int64_t limit)
{
    if (stream.fail()) {
        return {};
    }
    const auto [start, end] = position;
    if (start < 0 || start >= end) {
        Server::ServerLog::Error(
            "Invalid start position % and end position % when get content string from bin file", start, end);
        return {};
    }
    if (end - start > limit) {
        Server::ServerLog::Error("Data size of content exceeds % bytes when get content string from bin file", limit);
        return {};
    }
    std::string content(static_cast<size_t>(end - start), '\0');
    stream.seekg(start, std::ios::beg);
    stream.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (!stream || stream.gcount() != static_cast<std::streamsize>(content.size())) {
        stream.clear();
        Server::ServerLog::Error("Failed to read content str.");
        return {};
    }
    if (Platform::GetACP() == Platform::CP_GBK_CODE_PAGE) {
        return StringUtil::Utf8ToAnsi(content.c_str());
    }
    return content;
}

const BlockPosition* FirstBlockOf(const BlockIndex& index, int type)
{
    const auto found = index.find(type);
    if (found == index.end() || found->second.empty()) {
        return nullptr;
    }
    return &found->second.front();
}

std::string GetBlockContentString(std::ifstream& stream, int type, const BlockIndex& index)
{
    const BlockPosition* first = FirstBlockOf(index, type);
    if (!stream.is_open() || first == nullptr) {
        return {};
    }
    return GetContentString(stream, *first, BLOCK_TEXT_LIMIT);
}

std::string DescribeUnreadBlock(const BlockIndex& index, int type, const std::string& what, const std::string& path)
{
    const BlockPosition* first = FirstBlockOf(index, type);
    if (first == nullptr) {
        return {};
    }
    if (first->end <= first->start) {
        return "The " + what + " block of " + path + " is empty.";
    }
    if (std::string oversized = DescribeOversizedBlock(*first, what, path); !oversized.empty()) {
        return oversized;
    }
    return "The " + what + " block of " + path +
           " cannot be read: the file is shorter than the block (cut short, or changed since it was imported).";
}

std::string DescribeOversizedBlock(const BlockPosition& block, const std::string& what, const std::string& path)
{
    const int64_t size = block.end - block.start;
    if (size <= BLOCK_TEXT_LIMIT) {
        return {};
    }
    return "The " + what + " block of " + path + " holds " + std::to_string(size) + " bytes, more than the " +
           std::to_string(BLOCK_TEXT_LIMIT) + " bytes (100 MiB) a block may hold.";
}

std::string DescribeUnopenedFile(const std::string& path)
{
    if (path.empty()) {
        return "No operator bin file is open.";
    }
    return "Cannot open the bin file " + path + ".";
}

}  // namespace Vorn::Module::Source
