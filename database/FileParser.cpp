/*
 * Keeps the callbacks and byte counts that the import parsers share, with one mutex guarding them.
 * Notifications copy the callback under the lock and call it afterwards, so a callback may itself
 * install another without deadlocking.
 */
#include "database/FileParser.h"

#include <utility>

#include "database/StorageFaults.h"

namespace Vorn::Module {

namespace {

// Puts a copy of `callback` into `field` and destroys the old one, both under `mutex`.
template <typename Callback>
void Install(std::mutex& mutex, Callback& field, const Callback& callback)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The old callback is destroyed while the lock is held, so the destructors of its captures
    // must not call back into this parser.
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
        // A failure after the disk filled says so, whichever step noticed it.
        callback(fileId, dbPath, success, success ? message : StorageFaults::Instance().Explain(dbPath, message));
    }
}

bool FileParser::HasCallbacks()
{
    std::lock_guard<std::mutex> lock(mutex);
    return parseEndCallback && progressCallback;
}

void FileParser::RegisterFileProgress(const std::string& id, std::unique_ptr<FileProgress> progress)
{
    std::lock_guard<std::mutex> lock(mutex);
    progressByFile[id] = std::move(progress);
}

int32_t FileParser::ProgressPercent(uint64_t parsed, uint64_t total, int32_t maxPercent)
{
    // An empty file has no meaningful share and would divide by zero.
    if (total == 0) {
        return 0;
    }
    const double percent = static_cast<double>(parsed) / static_cast<double>(total) * 100.0;
    // The cap is tested before truncation: 995 of 1000 is 99.5 and gives 99 with a cap of 99,
    // while 1 of 3 gives 33.
    if (percent >= static_cast<double>(maxPercent)) {
        return maxPercent;
    }
    return static_cast<int32_t>(percent);
}

void FileParser::OnFileTaskFinished(const std::string& id, uint64_t bytes)
{
    uint64_t parsed = 0;
    uint64_t total = 0;
    int32_t percent = 0;
    ProgressCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = progressByFile.find(id);
        if (found == progressByFile.end() || !found->second) {
            return;
        }
        // The reference is valid only under the lock, because a reset or a new registration can
        // free the account. Everything the callback needs is therefore copied out first.
        FileProgress& progress = *found->second;
        progress.parsedBytes.fetch_add(bytes);
        parsed = progress.parsedBytes.load();
        total = progress.totalBytes;
        percent = ProgressPercent(parsed, total, progress.maxPercent);
        callback = progressCallback;
    }
    if (callback) {
        callback(id, parsed, total, percent);
    }
}

void FileParser::ClearParseState()
{
    // These locals are declared before the lock, so they are destroyed after it is released. The
    // old callbacks and accounts are thus freed without holding the mutex.
    std::map<std::string, std::unique_ptr<FileProgress>> released;
    ParseEndCallback endCallback;
    ProgressCallback stepCallback;
    std::lock_guard<std::mutex> lock(mutex);
    fileId.clear();
    endCallback = std::exchange(parseEndCallback, nullptr);
    stepCallback = std::exchange(progressCallback, nullptr);
    released.swap(progressByFile);
}

}  // namespace Vorn::Module
