/*
 * Keeps one small text record per imported database and tells whether the file at a path is still
 * the one the record describes. Record takes the file's state from stat and the SQLite header and
 * writes it through a partial file and a rename; IsAsImported builds the same text from the file
 * as it is now and compares the two whole. Beside the records, a map under the mutex holds the
 * identity of files whose import is under way: BeginImport fills it, Record and Forget clear it,
 * and IsTheImportedFile turns to it when the record does not match.
 */
#include "modules/import/fulldb/ImportedFiles.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "database/LongPathVfs.h"
#include "database/NormalizeFilePath.h"
#include "framework/ServerLog.h"
#include "modules/timeline/dbtrace/DbTraceSideIndex.h"

namespace Vorn::Module::FullDb {

namespace {

namespace fs = std::filesystem;

// First line of each record. Records are compared as whole text, so a change here makes those
// already on disk stop matching and their files count as not imported.
constexpr const char* FORMAT = "pendrask-imported 1";

// Which file lies at the path: another file renamed over it has another inode.
std::optional<std::string> FileIdentity(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return std::to_string(info.st_dev) + ' ' + std::to_string(info.st_ino);
}

// What the record compares: all of it must be the same.
std::optional<std::string> FileState(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // SQLite's change counter, bytes 24-27 of the header.
    constexpr int64_t CHANGE_COUNTER = 24;
    std::array<unsigned char, 4> counter{};
    if (!ReadDatabaseFileBytes(path, CHANGE_COUNTER, counter.data(), counter.size())) {
        return std::nullopt;
    }
    std::ostringstream state;
    // The counter is stored big-endian: bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258. Each byte is
    // widened to uint32_t first, since a byte of 128 or more shifted by 24 does not fit an int.
    state << info.st_dev << ' ' << info.st_ino << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.'
          << info.st_mtim.tv_nsec << ' ' << ((uint32_t{counter[0]} << 24) | (uint32_t{counter[1]} << 16) |
                                             (uint32_t{counter[2]} << 8) | uint32_t{counter[3]});
    return state.str();
}

fs::path RecordPath(const std::string& path)
{
    return DbTraceSideIndex::Instance().SideFilePath(path).replace_extension(".imported");
}

std::string RecordText(const std::string& path, const std::string& state)
{
    return std::string(FORMAT) + "\n" + NormalizeFilePath(path) + "\n" + state + "\n";
}

}  // namespace

ImportedFiles& ImportedFiles::Instance()
{
    static ImportedFiles files;
    return files;
}

bool ImportedFiles::Record(const std::string& path)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        underWay.erase(NormalizeFilePath(path));
    }
    const auto state = FileState(path);
    if (!state) {
        return false;
    }
    const fs::path record = RecordPath(path);
    // Written beside the record and then renamed over it, so a reader meets the old record or the
    // whole new one, not a half-written text.
    const fs::path partial = record.string() + ".partial";
    std::error_code error;
    // The error is not looked at here: without the folder the stream below fails to open, and the
    // flush reports it.
    fs::create_directories(record.parent_path(), error);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << RecordText(path, *state);
        if (!out.flush()) {
            Server::ServerLog::Warn("Cannot record the import of ", path, " in ", partial.string());
            out.close();
            fs::remove(partial, error);
            return false;
        }
    }
    fs::rename(partial, record, error);
    if (error) {
        Server::ServerLog::Warn("Cannot record the import of ", path, ": ", error.message());
        fs::remove(partial, error);
        return false;
    }
    return true;
}

bool ImportedFiles::IsAsImported(const std::string& path)
{
    const auto state = FileState(path);
    if (!state) {
        return false;
    }
    std::ifstream in(RecordPath(path), std::ios::binary);
    std::ostringstream stored;
    stored << in.rdbuf();
    return in.is_open() && stored.str() == RecordText(path, *state);
}

bool ImportedFiles::IsTheImportedFile(const std::string& path)
{
    if (IsAsImported(path)) {
        return true;
    }
    const auto identity = FileIdentity(path);
    std::lock_guard<std::mutex> guard(mutex);
    const auto found = underWay.find(NormalizeFilePath(path));
    return found != underWay.end() && identity && found->second == *identity;
}

void ImportedFiles::Forget(const std::string& path)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        underWay.erase(NormalizeFilePath(path));
    }
    std::error_code error;
    fs::remove(RecordPath(path), error);
}

void ImportedFiles::BeginImport(const std::string& path)
{
    const auto identity = FileIdentity(path);
    std::lock_guard<std::mutex> guard(mutex);
    if (identity) {
        underWay[NormalizeFilePath(path)] = *identity;
    } else {
        // With no identity to note, one left by an earlier import of the same path must go, or it
        // could still match later.
        underWay.erase(NormalizeFilePath(path));
    }
}

}  // namespace Vorn::Module::FullDb
