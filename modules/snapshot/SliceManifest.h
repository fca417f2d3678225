#pragma once
// The artifacts of a snapshot import beside the snapshot file, and their manifest:
//   /d/s.pickle -> /d/s.pickle.quorlet/ with manifest.json, parse.log and the slice databases
// The manifest lists every device with its slices (event range, file, ready flag); only the
// dump script writes it. Loads go through a process-wide cache keyed by the snapshot path and
// refreshed when the manifest's existence, size or last-write time changes.
//
// Everything is a plain value copied to the caller; nothing here throws for bad data.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace Vorn::Module::MemSnapshot {

struct SliceInfo {
    int32_t index = 0;
    int64_t startEventId = 0;
    int64_t endEventId = 0;  // inclusive
    std::string file;        // relative to the artifact directory, as written
    bool ready = false;
};

struct DeviceManifest {
    int64_t eventCount = 0;
    int32_t sliceCount = 0;
    std::vector<int32_t> readySlices;  // manifest order
    std::vector<SliceInfo> slices;     // position i holds slice i
};

struct SliceManifest {
    int32_t schemaVersion = 0;
    std::string status;  // "building" or "complete"
    std::string sourceFile;
    std::string cacheHash;
    int64_t eventsPerSlice = 0;
    std::map<std::string, DeviceManifest> devices;  // ordered, so events list devices reproducibly

    bool IsValid() const;
    bool IsComplete() const;
};

std::string GetArtifactDirectory(const std::string& snapshotPath);
std::string GetSliceManifestPath(const std::string& snapshotPath);
std::string GetParseLogPath(const std::string& snapshotPath);
// Size and last-write time of a file; false (outputs untouched) when they cannot be read.
bool GetFileStamp(const std::string& path, uint64_t& size, uint64_t& lastWriteTime);
// The slice database under the artifact directory; empty for an empty, absolute,
// drive-qualified file entry or one with a ".." component.
//   "a/./b.db" -> "<artifacts>/a/b.db"     "a/../b.db" -> ""
std::string ResolveSliceFilePath(const std::string& snapshotPath, const SliceInfo& slice);
// "<snapshot>#device=<device>#slice=<index>": the key of the slice's database.
std::string MakeSliceFileId(const std::string& snapshotPath, const std::string& deviceId, int32_t sliceIndex);

// The manifest of the snapshot when it exists and passes every rule; empty otherwise.
std::optional<SliceManifest> LoadSliceManifest(const std::string& snapshotPath);
bool ParseDeviceManifest(const rapidjson::Value& value, DeviceManifest& device);
bool CheckDeviceCoverage(const DeviceManifest& device, int64_t eventsPerSlice);

// A ready slice by index; a negative index picks the largest ready index.
std::optional<SliceInfo> FindReadySlice(const SliceManifest& manifest, const std::string& deviceId, int32_t index);
// The first ready slice holding the event.
std::optional<SliceInfo> FindReadySliceByEventId(const SliceManifest& manifest, const std::string& deviceId,
                                                 int64_t eventId);

}  // namespace Vorn::Module::MemSnapshot
