#include "database/FileParser.h"

#include <utility>

namespace Vorn::Module {

namespace {

// Puts a copy of `callback` into `field` and destroys the old one, both under `mutex`.
template <typename Callback>
void Install(std::mutex& mutex, Callback& field, const Callback& callback)
{
    std::lock_guard<std::mutex> lock(mutex);
    Callback previous = std::exchange(field, callback);
    previous = nullptr;
}

}  // namespace

void FileParser::SetParseEndCallback(const ParseEndCallback& callback)
{
    Install(mutex, parseEndCallback, callback);
}

void FileParser::SetProgressCallback(const ProgressCallback& callback)
{
    Install(mutex, progressCallback, callback);
}

FileParser::ParseEndCallback FileParser::CopyParseEndCallback()
{
    std::lock_guard<std::mutex> lock(mutex);
    return parseEndCallback;
}

FileParser::ProgressCallback FileParser::CopyProgressCallback()
{
    std::lock_guard<std::mutex> lock(mutex);
    return progressCallback;
}

void FileParser::NotifyParseEnd(const std::string& fileId, const std::string& dbPath, bool success,
                                const std::string& message)
{
    const ParseEndCallback callback = CopyParseEndCallback();
    if (callback) {
        callback(fileId, dbPath, success, message);
    }
}

}  // namespace Vorn::Module
