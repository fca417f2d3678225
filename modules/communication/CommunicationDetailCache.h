#pragma once
// The communication-detail cache of a rank whose folder holds only the profiler's
// "communication.json": a small SQLite database beside the rank's data (base path +
// ".communication_detail.db") with the tables CommAnalyzerTime and CommAnalyzerBandwidth that
// the cluster-database detail queries read. It is built once into "<cache>.tmp" in one
// transaction, moved over the cache path, and reused while the JSON file's absolute path, size
// and last-write time match the ones recorded in it.
//
// Builds of one cache must not overlap: the caller serialises them (the file names are fixed).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Vorn::Module::Communication {

struct CommunicationJsonFingerprint {
    std::string path;   // absolute
    int64_t size = 0;   // bytes
    int64_t mtime = 0;  // last write, in 100-nanosecond units since 1601-01-01 UTC

    bool operator==(const CommunicationJsonFingerprint&) const = default;
};

inline constexpr const char* COMMUNICATION_DETAIL_CACHE_SUFFIX = ".communication_detail.db";
inline constexpr int64_t COMMUNICATION_DETAIL_SCHEMA_VERSION = 1;

// The cache path ready to be queried, or nothing (the rank then has no communication detail).
std::optional<std::string> BuildCommunicationDetailCache(const std::string& basePath, const std::string& jsonPath);

std::optional<CommunicationJsonFingerprint> GetCommunicationJsonFingerprint(const std::string& path);
// True when `tmpPath` holds a complete, committed cache of `jsonPath`; a failed build leaves
// neither the file nor its sidecar files behind. `afterParse`, when given, runs between the
// parse and the second fingerprint (visible for testing).
bool BuildCommunicationDetailDatabase(const std::string& tmpPath, const std::string& jsonPath,
                                      const CommunicationJsonFingerprint& fingerprint,
                                      const std::function<void()>& afterParse = {});
// True when the path is no regular file or was deleted.
bool RemoveFileIfExists(const std::string& path);
// Removes path + "-wal", "-shm" and "-journal" where they are regular files; false at the
// first that cannot be deleted.
bool RemoveSqliteSidecarFiles(const std::string& path);
bool RemoveSqliteDatabaseFile(const std::string& path);

}  // namespace Vorn::Module::Communication
