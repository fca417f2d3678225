#pragma once
// The base of the import engines' file parsers. Whoever starts a parse installs two
// callbacks first: one called once per finished file or rank, one called with progress as
// chunk tasks finish.
//
//   parser.SetParseEndCallback([](const std::string& fileId, const std::string& dbPath, bool ok,
//                                 const std::string& message) { ... });
//   parser.Parse({path}, fileId, "", "");
//
// Callbacks are copied under the parser's mutex and called after it is released, so a
// callback may be replaced while a parse runs: a notification calls the old or the new one,
// never a half-replaced one. An empty callback switches its notification off.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vorn::Module {

// The progress account of one file (or rank) being imported. Percentages are truncated and
// never pass `maxPercent`: completion reaches the owner only through the parse-end callback.
struct FileProgress {
    std::atomic<uint64_t> parsedBytes{0};
    uint64_t totalBytes = 0;
    int32_t maxPercent = 99;
};

class FileParser {
public:
    // (file id, database path, success, message: empty on success, the reason on failure)
    using ParseEndCallback = std::function<void(const std::string&, const std::string&, bool, const std::string&)>;
    // (file id, parsed bytes, total bytes, percent)
    using ProgressCallback = std::function<void(const std::string&, uint64_t, uint64_t, int32_t)>;

    FileParser() = default;
    virtual ~FileParser() = default;

    FileParser(const FileParser&) = delete;
    FileParser& operator=(const FileParser&) = delete;

    // Starts the import of the files under the file id; the two further texts are the
    // derived parser's.
    virtual bool Parse(const std::vector<std::string>& filePaths, const std::string& fileId,
                       const std::string& firstExtra, const std::string& secondExtra) = 0;
    virtual void SetParseEndCallback(const ParseEndCallback& callback);
    virtual void SetProgressCallback(const ProgressCallback& callback);
    // Read without the mutex.
    virtual std::string GetFileId() { return fileId; }
    // Back to the state after construction; derived parsers stop their work first.
    virtual void Reset() { ClearParseState(); }

    // Both callbacks are set.
    bool HasCallbacks();
    // Installs the account of one file id before its chunk tasks are queued; an account the
    // id held before is replaced.
    void RegisterFileProgress(const std::string& id, std::unique_ptr<FileProgress> progress);
    // A chunk of `bytes` bytes of the id has finished: the progress callback hears the new
    // counts. An id without an account (never registered, or cleared by a reset) is dropped.
    void OnFileTaskFinished(const std::string& id, uint64_t bytes);
    // Empties the file id, both callbacks and every progress account.
    void ClearParseState();

    // Visible for testing: the truncated percentage, capped at `maxPercent`.
    static int32_t ProgressPercent(uint64_t parsed, uint64_t total, int32_t maxPercent);

protected:
    // Reports the end of one file's or rank's import through the parse-end callback; a
    // failure's message names the disk that filled while `dbPath` was written, if one did.
    void NotifyParseEnd(const std::string& fileId, const std::string& dbPath, bool success,
                        const std::string& message);
    // Copies of the installed callbacks, taken under the mutex.
    ParseEndCallback CopyParseEndCallback();
    ProgressCallback CopyProgressCallback();

    std::string fileId;
    std::mutex mutex;
    ParseEndCallback parseEndCallback;
    ProgressCallback progressCallback;
    std::map<std::string, std::unique_ptr<FileProgress>> progressByFile;
};

}  // namespace Vorn::Module
