/*
 * Locates, loads and checks the manifest that describes how a snapshot's events are split into
 * slice databases. A load stamps the manifest file, answers from a process-wide cache when the
 * stamp is unchanged, and otherwise parses the JSON through nested checks: fields, then each
 * device, then the coverage of its events. One broken rule rejects the whole manifest, so callers
 * get a consistent one or nothing. The lookups then pick ready slices from such a value, and the
 * path helpers turn a slice entry into a file below the artifact directory.
 */
#include "modules/snapshot/SliceManifest.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>

#include "common/JsonUtil.h"
#include "framework/FileUtil.h"

namespace Vorn::Module::MemSnapshot {

namespace {

constexpr const char* ARTIFACT_SUFFIX = ".quorlet";
constexpr const char* MANIFEST_NAME = "manifest.json";
constexpr const char* PARSE_LOG_NAME = "parse.log";

// One cache entry: the stamp seen before reading and the outcome. An empty `manifest` is an
// outcome as well, so a missing or rejected file is not parsed again until its stamp changes.
struct CachedManifest {
    uint64_t fileSize = 0;
    uint64_t lastWriteTime = 0;
    bool exists = false;
    std::optional<SliceManifest> manifest;
};

// A function-local static is built on first use, which avoids depending on the initialisation
// order of other files. Hold this mutex for every access to Cache().
std::mutex& CacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<std::string, CachedManifest>& Cache()
{
    static std::unordered_map<std::string, CachedManifest> cache;
    return cache;
}

// `object` must already be known to be a JSON object, because FindMember requires one. A null
// result means the key is absent.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key)
{
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// IsInt is true only for integers that fit 32 bits, so 3.0, "3" and 3000000000 are all refused
// rather than converted.
bool ReadInt32(const rapidjson::Value& object, const char* key, int32_t& out)
{
    const auto* value = Member(object, key);
    if (value == nullptr || !value->IsInt()) {
        return false;
    }
    out = value->GetInt();
    return true;
}

bool ReadInt64(const rapidjson::Value& object, const char* key, int64_t& out)
{
    const auto* value = Member(object, key);
    if (value == nullptr || !value->IsInt64()) {
        return false;
    }
    out = value->GetInt64();
    return true;
}

bool ReadString(const rapidjson::Value& object, const char* key, std::string& out)
{
    const auto* value = Member(object, key);
    if (value == nullptr || !value->IsString()) {
        return false;
    }
    // The explicit length keeps a string with an embedded NUL whole.
    out.assign(value->GetString(), value->GetStringLength());
    return true;
}

// May leave `slice` partly filled when it returns false, so the caller has to drop it then. The
// range is inclusive: start and end may be equal, which is a slice of one event.
bool ParseSlice(const rapidjson::Value& value, SliceInfo& slice)
{
    if (!value.IsObject() || !ReadInt32(value, "index", slice.index) ||
        !ReadInt64(value, "startEventId", slice.startEventId) || !ReadInt64(value, "endEventId", slice.endEventId) ||
        !ReadString(value, "file", slice.file)) {
        return false;
    }
    const auto* ready = Member(value, "ready");
    if (ready == nullptr || !ready->IsBool()) {
        return false;
    }
    slice.ready = ready->IsTrue();
    return slice.index >= 0 && slice.startEventId >= 0 && slice.startEventId <= slice.endEventId &&
           !slice.file.empty();
}

std::optional<SliceManifest> ParseManifest(const rapidjson::Document& doc)
{
    if (!doc.IsObject()) {
        return std::nullopt;
    }
    SliceManifest manifest;
    if (!ReadInt32(doc, "schemaVersion", manifest.schemaVersion) || !ReadString(doc, "status", manifest.status) ||
        !ReadString(doc, "sourceFile", manifest.sourceFile) || !ReadString(doc, "cacheHash", manifest.cacheHash) ||
        !ReadInt64(doc, "eventsPerSlice", manifest.eventsPerSlice)) {
        return std::nullopt;
    }
    const auto* devices = Member(doc, "devices");
    if (devices == nullptr || !devices->IsObject()) {
        return std::nullopt;
    }
    for (const auto& member : devices->GetObject()) {
        DeviceManifest device;
        if (!ParseDeviceManifest(member.value, device)) {
            return std::nullopt;
        }
        // The first member of a name wins.
        manifest.devices.emplace(std::string(member.name.GetString(), member.name.GetStringLength()),
                                 std::move(device));
    }
    // Runs after all fields are read because the coverage check needs eventsPerSlice. A value of
    // zero or less fails here already for a device with slices, since each slice holds at least
    // one event.
    for (const auto& entry : manifest.devices) {
        if (!CheckDeviceCoverage(entry.second, manifest.eventsPerSlice)) {
            return std::nullopt;
        }
    }
    if (!manifest.IsValid()) {
        return std::nullopt;
    }
    return manifest;
}

}  // namespace

// Does not look at cacheHash, so a manifest without a usable hash still loads; the parser compares
// the hash when it decides whether to reuse the artifacts.
bool SliceManifest::IsValid() const
{
    return schemaVersion == 1 && !sourceFile.empty() && eventsPerSlice > 0 && !devices.empty() &&
           (status == "building" || status == "complete");
}

bool SliceManifest::IsComplete() const
{
    return IsValid() && status == "complete";
}

std::string GetArtifactDirectory(const std::string& snapshotPath)
{
    return snapshotPath + ARTIFACT_SUFFIX;
}

std::string GetSliceManifestPath(const std::string& snapshotPath)
{
    return FileUtil::JoinPath(GetArtifactDirectory(snapshotPath), MANIFEST_NAME);
}

std::string GetParseLogPath(const std::string& snapshotPath)
{
    return FileUtil::JoinPath(GetArtifactDirectory(snapshotPath), PARSE_LOG_NAME);
}

// Uses the error_code overloads, so a file that vanishes between two calls gives false instead of
// an exception. Both outputs are assigned after the last call that can fail.
bool GetFileStamp(const std::string& path, uint64_t& size, uint64_t& lastWriteTime)
{
    std::error_code error;
    const std::filesystem::path file(path);
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::exists(status)) {
        return false;
    }
    // file_size is meant for regular files; anything else that exists is stamped with size 0.
    const uint64_t bytes = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(file, error) : 0;
    if (error) {
        return false;
    }
    const auto written = std::filesystem::last_write_time(file, error);
    if (error) {
        return false;
    }
    size = bytes;
    // Raw clock ticks, fit for comparing two stamps of the same file but not for showing as a
    // date.
    lastWriteTime = static_cast<uint64_t>(written.time_since_epoch().count());
    return true;
}

std::string ResolveSliceFilePath(const std::string& snapshotPath, const SliceInfo& slice)
{
    const std::string& file = slice.file;
    if (file.empty() || file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':')) {
        return {};
    }
    std::vector<std::string> components;
    size_t start = 0;
    for (size_t i = 0; i <= file.size(); ++i) {
        // Both separators split on every platform, and the step at i == file.size() closes the
        // last component. "a//b.db" gives "a", "" and "b.db", and the empty one is skipped when
        // the path is joined.
        if (i == file.size() || file[i] == '/' || file[i] == '\\') {
            components.push_back(file.substr(start, i - start));
            start = i + 1;
        }
    }
    if (std::find(components.begin(), components.end(), "..") != components.end()) {
        return {};
    }
    std::string path = GetArtifactDirectory(snapshotPath);
    for (const auto& component : components) {
        if (!component.empty() && component != ".") {
            path = FileUtil::JoinPath(path, component);
        }
    }
    return path;
}

std::string MakeSliceFileId(const std::string& snapshotPath, const std::string& deviceId, int32_t sliceIndex)
{
    return snapshotPath + "#device=" + deviceId + "#slice=" + std::to_string(sliceIndex);
}

// Reads one device and checks that its three views of readiness agree: sliceCount, the readySlices
// list and the flag of each slice. On false `device` may be half filled.
bool ParseDeviceManifest(const rapidjson::Value& value, DeviceManifest& device)
{
    if (!value.IsObject() || !ReadInt64(value, "eventCount", device.eventCount) ||
        !ReadInt32(value, "sliceCount", device.sliceCount)) {
        return false;
    }
    const auto* ready = Member(value, "readySlices");
    const auto* slices = Member(value, "slices");
    if (ready == nullptr || !ready->IsArray() || slices == nullptr || !slices->IsArray()) {
        return false;
    }
    for (const auto& entry : ready->GetArray()) {
        if (!entry.IsInt()) {
            return false;
        }
        device.readySlices.push_back(entry.GetInt());
    }
    for (const auto& entry : slices->GetArray()) {
        SliceInfo slice;
        if (!ParseSlice(entry, slice)) {
            return false;
        }
        device.slices.push_back(std::move(slice));
    }
    // The comparison with the real number of slices comes before `listed` is sized, so a huge
    // sliceCount in the file cannot cause a huge allocation.
    if (device.eventCount <= 0 || device.sliceCount <= 0 ||
        device.slices.size() != static_cast<size_t>(device.sliceCount)) {
        return false;
    }
    // With sliceCount 3 and readySlices [2, 0], `listed` becomes true, false, true. Slices 0 and 2
    // must then be flagged ready and slice 1 must not. An index listed twice is refused.
    std::vector<bool> listed(static_cast<size_t>(device.sliceCount), false);
    for (const int32_t index : device.readySlices) {
        if (index < 0 || index >= device.sliceCount || listed[static_cast<size_t>(index)]) {
            return false;
        }
        listed[static_cast<size_t>(index)] = true;
    }
    for (size_t i = 0; i < device.slices.size(); ++i) {
        if (device.slices[i].index != static_cast<int32_t>(i) || device.slices[i].ready != listed[i]) {
            return false;
        }
    }
    return true;
}

// Requires the slices to tile the events from 0 to eventCount - 1 without gap or overlap. For 250
// events at 100 per slice, 0-99, 100-199 and 200-249 move `next` to 100, 200 and 250, which equals
// eventCount.
bool CheckDeviceCoverage(const DeviceManifest& device, int64_t eventsPerSlice)
{
    int64_t next = 0;
    std::set<std::string> files;
    for (const auto& slice : device.slices) {
        // startEventId == next >= 0 and endEventId >= startEventId, so the span cannot overflow.
        if (slice.startEventId != next || slice.endEventId == std::numeric_limits<int64_t>::max()) {
            return false;
        }
        const int64_t count = slice.endEventId - slice.startEventId + 1;
        // A slice may hold fewer events than eventsPerSlice at any position. The set insert fails
        // when two slices of the device name the same file.
        if (count < 1 || count > eventsPerSlice || !files.insert(slice.file).second) {
            return false;
        }
        next = slice.endEventId + 1;
    }
    return next == device.eventCount;
}

// The stamp is taken before the file is read. If the file changes in between, the entry holds the
// older stamp and the next call parses again. The mutex is not held while parsing, so two threads
// may parse the same manifest at once, and the later one replaces the entry.
std::optional<SliceManifest> LoadSliceManifest(const std::string& snapshotPath)
{
    const std::string path = GetSliceManifestPath(snapshotPath);
    uint64_t size = 0;
    uint64_t time = 0;
    const bool exists = GetFileStamp(path, size, time);
    {
        std::lock_guard<std::mutex> lock(CacheMutex());
        const auto found = Cache().find(snapshotPath);
        if (found != Cache().end() && found->second.exists == exists && found->second.fileSize == size &&
            found->second.lastWriteTime == time) {
            return found->second.manifest;
        }
    }
    std::optional<SliceManifest> result;
    if (exists) {
        result = ParseManifest(JsonUtil::ReadJsonFile(path));
    }
    std::lock_guard<std::mutex> lock(CacheMutex());
    Cache()[snapshotPath] = CachedManifest{size, time, exists, result};
    return result;
}

std::optional<SliceInfo> FindReadySlice(const SliceManifest& manifest, const std::string& deviceId, int32_t index)
{
    const auto device = manifest.devices.find(deviceId);
    if (device == manifest.devices.end()) {
        return std::nullopt;
    }
    const auto& slices = device->second;
    if (index < 0) {
        if (slices.readySlices.empty()) {
            return std::nullopt;
        }
        // readySlices keeps the order of the manifest, so its last element need not be the
        // largest: [2, 0] picks 2.
        index = *std::max_element(slices.readySlices.begin(), slices.readySlices.end());
        if (index < 0) {
            return std::nullopt;
        }
    }
    // Repeats the bounds check because the structs are plain values that a caller can also fill
    // without the parser.
    if (index >= slices.sliceCount || static_cast<size_t>(index) >= slices.slices.size() ||
        !slices.slices[static_cast<size_t>(index)].ready) {
        return std::nullopt;
    }
    return slices.slices[static_cast<size_t>(index)];
}

// Event ranges are inclusive at both ends. With slice 0-99 ready and 100-199 not, event 99 finds
// the first slice and event 100 finds nothing.
std::optional<SliceInfo> FindReadySliceByEventId(const SliceManifest& manifest, const std::string& deviceId,
                                                 int64_t eventId)
{
    if (eventId < 0) {
        return std::nullopt;
    }
    const auto device = manifest.devices.find(deviceId);
    if (device == manifest.devices.end()) {
        return std::nullopt;
    }
    for (const auto& slice : device->second.slices) {
        if (slice.ready && slice.startEventId <= eventId && eventId <= slice.endEventId) {
            return slice;
        }
    }
    return std::nullopt;
}

}  // namespace Vorn::Module::MemSnapshot
