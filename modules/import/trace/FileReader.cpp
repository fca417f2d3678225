/*
 * Reads a trace file in one of two ways, whole or as a byte range wrapped in brackets, opening it
 * anew for the read and keeping no state between calls.
 */
#include "modules/import/trace/FileReader.h"

#include <fstream>
#include <iterator>

#include "common/SafeFile.h"
#include "framework/FileUtil.h"
#include "framework/ServerLog.h"

namespace Vorn::Module {

using Server::ServerLog;

int64_t FileReader::GetFileSize(const std::string& filePath)
{
    return FileUtil::GetFileSize(filePath);
}

std::string FileReader::ReadJsonArray(const std::string& filePath, int64_t start, int64_t end)
{
    if (end < start) {
        ServerLog::Warn("Read json array. Illegal position. filePath:", filePath, ", start:", start, ", end:", end);
        return {};
    }
    std::ifstream stream = OpenReadFileSafely(filePath, std::ios_base::in | std::ios_base::binary);
    if (!stream.is_open()) {
        ServerLog::Error("Read json array. Failed to open file. filePath:", filePath);
        return {};
    }
    // No brackets are added here: the whole file is expected to bring its own. An empty file gives
    // the same empty text as a failure.
    if (start == 0 && end == 0) {
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    // A range past the file's end cannot be read: refuse it before allocating its buffer.
    stream.seekg(0, std::ios_base::end);
    const int64_t fileSize = static_cast<int64_t>(stream.tellg());
    const int64_t length = end - start + 1;
    std::string text;
    // The range (9, 15) has length 7 and gets a buffer of 9. If tellg fails, fileSize is -1 and
    // the range is refused here too.
    if (start >= 0 && end < fileSize) {
        text.resize(static_cast<size_t>(length) + 2);
        text.front() = '[';
        text.back() = ']';
        stream.seekg(start, std::ios_base::beg);
        stream.read(text.data() + 1, length);
    }
    // Text still empty means the range was refused above; the gcount test catches a read that came
    // up short.
    if (text.empty() || !stream || stream.gcount() != length) {
        stream.close();
        ServerLog::Error("Read json array. Failed to read file. filePath:", filePath, ", start:", start, ", end:", end);
        return {};
    }
    return text;
}

}  // namespace Vorn::Module
